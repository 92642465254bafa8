// Writes PGN text that fills a book to any size: seeded random legal games,
// each copy of one behind knight moves that come back to the initial
// position (1. Nf3 Nf6 2. Ng1 Ng8 and its 15 siblings), a different prefix
// for every copy, so that every copy is a subtree of its own in the book.
//
//   big_book_games [--seed N] [--games N] [--plies N] [--copies N] [--first N]
//
// --games random games are made (default 1000) of up to --plies plies
// (default 200; a game ends earlier at mate or stalemate); --copies copies
// are written (default the number of games), copy c being game c mod games
// behind the prefix of number --first + c (default 0). The same arguments
// give the same text.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "chess/position.h"
#include "chess/rules.h"
#include "chess/san_text.h"

namespace {

struct Settings {
    unsigned seed = 1;
    long games = 1000;
    int plies = 200;
    long copies = -1;
    long first = 0;
};

bool ReadNumber(const char* text, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= 0;
}

bool ReadSettings(int argc, char** argv, Settings& settings) {
    for (int i = 1; i + 1 < argc; i += 2) {
        long value = 0;
        if (!ReadNumber(argv[i + 1], value)) return false;
        if (std::strcmp(argv[i], "--seed") == 0) {
            settings.seed = static_cast<unsigned>(value);
        } else if (std::strcmp(argv[i], "--games") == 0 && value > 0) {
            settings.games = value;
        } else if (std::strcmp(argv[i], "--plies") == 0 && value > 0 && value < 100000) {
            settings.plies = static_cast<int>(value);
        } else if (std::strcmp(argv[i], "--copies") == 0) {
            settings.copies = value;
        } else if (std::strcmp(argv[i], "--first") == 0) {
            settings.first = value;
        } else {
            return false;
        }
    }
    if (argc % 2 == 0) return false;
    if (settings.copies < 0) settings.copies = settings.games;
    return true;
}

// One random legal game from the initial position, as SAN texts.
std::vector<std::string> RandomGame(std::mt19937& random, int plies) {
    std::vector<std::string> texts;
    chess::Position position;
    for (int ply = 0; ply < plies; ++ply) {
        chess::MoveList moves;
        chess::GenerateAllLegalMoves(position, moves);
        if (moves.count == 0) break;
        const chess::Move move = moves.moves[random() % static_cast<std::size_t>(moves.count)];
        texts.push_back(chess::MoveToSan(position, move));
        position.MakeMove(move);
    }
    return texts;
}

// The 16 ways of four plies from the initial position back to it.
std::vector<std::string> KnightTrip(long digit) {
    static const char* const kWhite[4][2] = {
        {"Nf3", "Ng1"}, {"Nh3", "Ng1"}, {"Nc3", "Nb1"}, {"Na3", "Nb1"}};
    static const char* const kBlack[4][2] = {
        {"Nf6", "Ng8"}, {"Nh6", "Ng8"}, {"Nc6", "Nb8"}, {"Na6", "Nb8"}};
    const auto& white = kWhite[digit % 4];
    const auto& black = kBlack[digit / 4];
    return {white[0], black[0], white[1], black[1]};
}

class Writer {
public:
    void Move(int ply, const std::string& text) {
        if (ply % 2 == 0) line_ += std::to_string(ply / 2 + 1) + ". ";
        line_ += text;
        if (line_.size() > 70) {
            line_ += '\n';
            Flush();
        } else {
            line_ += ' ';
        }
    }
    void Text(const std::string& text) {
        line_ += text;
        Flush();
    }

private:
    void Flush() {
        std::fwrite(line_.data(), 1, line_.size(), stdout);
        line_.clear();
    }
    std::string line_;
};

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!ReadSettings(argc, argv, settings)) {
        std::fprintf(stderr,
                     "Usage: big_book_games [--seed N] [--games N] [--plies N] [--copies N] "
                     "[--first N]\n");
        return 2;
    }
    std::mt19937 random(settings.seed);
    std::vector<std::vector<std::string>> games;
    for (long g = 0; g < settings.games; ++g) games.push_back(RandomGame(random, settings.plies));
    // Every prefix has the same number of trips: enough for the last copy.
    int trips = 1;
    for (long reach = 16; reach < settings.first + settings.copies; reach *= 16) ++trips;
    Writer out;
    for (long c = 0; c < settings.copies; ++c) {
        out.Text("[Event \"Copy " + std::to_string(settings.first + c) + "\"]\n\n");
        int ply = 0;
        long number = settings.first + c;
        for (int t = 0; t < trips; ++t, number /= 16) {
            for (const std::string& text : KnightTrip(number % 16)) out.Move(ply++, text);
        }
        for (const std::string& text : games[static_cast<std::size_t>(c % settings.games)]) {
            out.Move(ply++, text);
        }
        out.Text("*\n\n");
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
