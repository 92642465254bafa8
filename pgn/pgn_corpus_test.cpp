// Reads every file of the shared game collections and compares the number of
// games, warnings and errors with figures checked by hand.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pgn/pgn_reader.h"
#include "platform/file.h"

namespace pgn {
namespace {

namespace fs = std::filesystem;

struct CorpusFile {
    const char* name;  // test name
    const char* path;  // below the shared data folder
    int games;         // ReadGame calls that returned true
    int warnings;      // of those, the ones that left a warning
    long moves;        // nodes of all the games' trees
    bool error;        // reading ended with an error message
};

void PrintTo(const CorpusFile& f, std::ostream* out) { *out << f.path; }

// Figures checked by hand against the files: games by their tag sections
// ([Event or [Result lines; tatamast22 has 4 games of a result alone), moves
// by counting the move texts of the movetext lines, which matched the
// PlyCount tags where there are any and 4 and 16 plies a line in the
// openings files. Warnings:
//   anastasian-lewis: a null move on line 20, 41... "Z0";
//   the drop game: 9. B@f4 in a variation on line 17; "B" alone names the
//   one bishop move there (Bd2), so the warning is for 9... "@", and the
//   game keeps its 10 main-line plies, 4... Nf6 and 8 plies of the variation.
const CorpusFile kCorpus[] = {
    {"Capablanca", "pgn/games/Capablanca.pgn", 597, 0, 46577, false},
    {"London1851", "pgn/games/London1851.pgn", 251, 0, 19866, false},
    {"Tatamast22", "pgn/games/tatamast22.pgn", 91, 0, 7012, false},
    {"WorldChamp1886", "pgn/games/WorldChamp1886.pgn", 20, 0, 1680, false},
    {"TwoMoves", "pgn/openings/2moves_v2.pgn.xz", 12092, 0, 48368, false},
    {"EightMoves", "pgn/openings/8moves_v3.pgn.xz", 34700, 0, 555200, false},
    {"ChessDbLines", "pgn/openings/bjbraams_chessdb_198350_lines.pgn.xz", 198350, 0, 2517446,
     false},
    {"AnastasianLewis", "pgn/quirks/anastasian-lewis.pgn", 1, 1, 81, false},
    {"ChessbaseEmptyLine", "pgn/quirks/chessbase-empty-line.pgn", 1, 0, 134, false},
    {"KasparovDeepBlue", "pgn/quirks/kasparov-deep-blue-1997.pgn", 6, 0, 519, false},
    {"CrazyhouseDrops", "pgn/quirks/knightvuillaume-jannlee-zh-lichess.pgn", 1, 1, 19, false},
    {"MolinariBordais", "pgn/quirks/molinari-bordais-1979.pgn", 1, 0, 10, false},
    {"NepomniachtchiLiren", "pgn/quirks/nepomniachtchi-liren-game1.pgn", 1, 0, 97, false},
    {"StockfishLearning", "pgn/quirks/stockfish-learning.pgn", 1, 0, 154, false},
    {"UciMoves", "pgn/quirks/uci-moves.pgn", 1, 0, 113, false},
    {"Utf8Bom", "pgn/quirks/utf8-bom.pgn", 2, 0, 0, false},
};

long CountNodes(const GameNode& root) {
    long count = 0;
    std::vector<const GameNode*> pending{&root};
    while (!pending.empty()) {
        const GameNode* node = pending.back();
        pending.pop_back();
        for (const auto& child : node->Children()) pending.push_back(child.get());
        count += static_cast<long>(node->ChildCount());
    }
    return count;
}

class Corpus : public testing::TestWithParam<CorpusFile> {};

TEST_P(Corpus, GivesTheGamesAndMessagesCheckedByHand) {
    const CorpusFile& f = GetParam();
    const fs::path source = fs::path(SHARED_DATA_DIR) / f.path;
    if (!fs::exists(source)) GTEST_SKIP() << "no shared data at " << source;

    fs::path path = source;
    if (source.extension() == ".xz") {
        // A name of this process's own: other runs may share the folder.
        path = fs::path(testing::TempDir()) /
               ("pgn_corpus_" + std::string(f.name) + "_" + std::to_string(::getpid()) + ".pgn");
        const std::string command = "xz -dc '" + source.string() + "' > '" + path.string() + "'";
        if (std::system(command.c_str()) != 0) GTEST_SKIP() << "cannot run: " << command;
    }

    platform::File file;
    ASSERT_TRUE(file.Open(path.string(), platform::File::Mode::ReadOnly)) << path;
    FileCharSource chars(&file);
    PgnReader reader(chars);
    int games = 0;
    int warnings = 0;
    long moves = 0;
    std::string error;
    std::string shown;  // the first few warnings, to show on a mismatch
    // Bounded, so that a reader that never reports the end fails the test.
    for (int calls = 0; calls <= f.games + 1; ++calls) {
        PgnGame game;
        std::string message;
        if (!reader.ReadGame(game, message)) {
            error = message;
            break;
        }
        ++games;
        moves += CountNodes(game.Root());
        if (!message.empty()) {
            if (++warnings <= 5) shown += message + "\n";
        }
    }
    EXPECT_FALSE(chars.Failed());
    EXPECT_EQ(games, f.games);
    EXPECT_EQ(warnings, f.warnings) << shown;
    EXPECT_EQ(moves, f.moves);
    if (std::string(f.path).find("anastasian") != std::string::npos) {
        EXPECT_EQ(shown, "Warning: Line 20: Invalid move: 41... \"Z0\" -- game truncated\n");
    }
    if (std::string(f.path).find("-zh-") != std::string::npos) {
        EXPECT_EQ(shown, "Warning: Line 17: Invalid move: 9... \"@\" -- game truncated\n");
    }
    EXPECT_EQ(!error.empty(), f.error) << error;
    if (path != source) fs::remove(path);
}

INSTANTIATE_TEST_SUITE_P(SharedData, Corpus, testing::ValuesIn(kCorpus),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pgn
