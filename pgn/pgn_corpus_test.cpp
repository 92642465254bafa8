// Reads every file of the shared game collections and compares the number of
// games, warnings and errors with figures checked by hand.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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
    bool error;        // reading ended with an error message
};

void PrintTo(const CorpusFile& f, std::ostream* out) { *out << f.path; }

// Figures checked by hand against the files (see the commit that set them).
const CorpusFile kCorpus[] = {
    {"Capablanca", "pgn/games/Capablanca.pgn", 597, 0, false},
    {"London1851", "pgn/games/London1851.pgn", 251, 0, false},
    {"Tatamast22", "pgn/games/tatamast22.pgn", 91, 0, false},
    {"WorldChamp1886", "pgn/games/WorldChamp1886.pgn", 20, 0, false},
    {"TwoMoves", "pgn/openings/2moves_v2.pgn.xz", 12092, 0, false},
    {"EightMoves", "pgn/openings/8moves_v3.pgn.xz", 34700, 0, false},
    {"ChessDbLines", "pgn/openings/bjbraams_chessdb_198350_lines.pgn.xz", 198350, 0, false},
    {"AnastasianLewis", "pgn/quirks/anastasian-lewis.pgn", 1, 1, false},
    {"ChessbaseEmptyLine", "pgn/quirks/chessbase-empty-line.pgn", 1, 0, false},
    {"KasparovDeepBlue", "pgn/quirks/kasparov-deep-blue-1997.pgn", 6, 0, false},
    {"CrazyhouseDrops", "pgn/quirks/knightvuillaume-jannlee-zh-lichess.pgn", 1, 1, false},
    {"MolinariBordais", "pgn/quirks/molinari-bordais-1979.pgn", 1, 0, false},
    {"NepomniachtchiLiren", "pgn/quirks/nepomniachtchi-liren-game1.pgn", 1, 0, false},
    {"StockfishLearning", "pgn/quirks/stockfish-learning.pgn", 1, 0, false},
    {"UciMoves", "pgn/quirks/uci-moves.pgn", 1, 0, false},
    {"Utf8Bom", "pgn/quirks/utf8-bom.pgn", 2, 0, false},
};

class Corpus : public testing::TestWithParam<CorpusFile> {};

TEST_P(Corpus, GivesTheGamesAndMessagesCheckedByHand) {
    const CorpusFile& f = GetParam();
    const fs::path source = fs::path(SHARED_DATA_DIR) / f.path;
    if (!fs::exists(source)) GTEST_SKIP() << "no shared data at " << source;

    fs::path path = source;
    if (source.extension() == ".xz") {
        path = fs::path(testing::TempDir()) / ("pgn_corpus_" + std::string(f.name) + ".pgn");
        const std::string command = "xz -dc '" + source.string() + "' > '" + path.string() + "'";
        if (std::system(command.c_str()) != 0) GTEST_SKIP() << "cannot run: " << command;
    }

    platform::File file;
    ASSERT_TRUE(file.Open(path.string(), platform::File::Mode::ReadOnly)) << path;
    FileCharSource chars(&file);
    PgnReader reader(chars);
    int games = 0;
    int warnings = 0;
    std::string error;
    std::string shown;  // the first few warnings, to show on a mismatch
    for (;;) {
        PgnGame game;
        std::string message;
        if (!reader.ReadGame(game, message)) {
            error = message;
            break;
        }
        ++games;
        if (!message.empty()) {
            if (++warnings <= 5) shown += message + "\n";
        }
    }
    EXPECT_FALSE(chars.Failed());
    EXPECT_EQ(games, f.games);
    EXPECT_EQ(warnings, f.warnings) << shown;
    EXPECT_EQ(!error.empty(), f.error) << error;
    if (path != source) fs::remove(path);
}

INSTANTIATE_TEST_SUITE_P(SharedData, Corpus, testing::ValuesIn(kCorpus),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pgn
