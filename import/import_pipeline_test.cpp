// An import read on other threads gives what the single-threaded one gives:
// the same messages in the same order, the same progress figures and the same
// book bytes, also when a merge fails (a full node, which stops one game, or
// the book's size limit, which ends the file) or a read error ends it early,
// and wherever the reading threads cut the text: the cuts are made small here
// so that they fall in tags, comments, variations and games of every kind.

#include "import/import_pipeline.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "import/book_importer.h"
#include "pgn/char_source.h"
#include "pgn/pgn_reader.h"
#include "platform/text.h"
#include "tests/test_support.h"

namespace app::test {
namespace {

struct ImportResult {
    bool ok = false;
    std::string messages;
    std::vector<double> percents;
    std::vector<std::string> texts;
    std::string book;
};

class Recorder : public ProgressObserver {
public:
    explicit Recorder(ImportResult& result) : result_(result) {}
    void ReportProgress(double percent, std::int64_t games) override {
        result_.percents.push_back(percent);
        result_.texts.push_back(std::to_string(games));
    }
    void ReportEnd(std::int64_t games, std::int64_t cutShort) override {
        result_.texts.push_back("end " + std::to_string(games) + " " + std::to_string(cutShort));
    }

private:
    ImportResult& result_;
};

// Imports `pgnPaths` one after another into a fresh book, each file's
// messages after the last one's, and returns everything observable.
// `chunkBytes` 0: the usual cuts. `sizeLimit`: of the book's file, -1 for
// the usual one.
ImportResult Import(const std::string& dir, const std::vector<std::string>& pgnPaths,
                    bool readerThread, std::size_t chunkBytes = 0, std::int64_t sizeLimit = -1,
                    std::size_t chunkGames = 0) {
    ImportResult result;
    const std::string bookPath = dir + (readerThread ? "/threaded.book" : "/single.book");
    std::remove(bookPath.c_str());
    {
        BookImporter importer;
        importer.SetReaderThread(readerThread);
        importer.SetChunkBytesForTesting(chunkBytes);
        importer.SetChunkGamesForTesting(chunkGames);
        EXPECT_TRUE(importer.Open(bookPath));
        if (sizeLimit >= 0) importer.SetBookSizeLimitForTesting(sizeLimit);
        Recorder recorder(result);
        result.ok = true;
        for (const std::string& path : pgnPaths) {
            std::string messages;
            result.ok =
                importer.ImportPgnFile(path, book::kBothSides, 15, true, messages, &recorder) &&
                result.ok;
            result.messages += messages + "--\n";
        }
    }
    result.book = ReadFileBytes(bookPath);
    return result;
}

// Short games on several openings, some with a variation or a comment, and
// every seventh cut at an invalid move (a warning).
std::string ManyGames(int count, int seed) {
    static const char* const kLines[] = {
        "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6",   "1. d4 d5 2. c4 e6 (2... c6 3. Nf3) 3. Nc3",
        "1. e4 c5 2. Nf3 d6 3. d4 cxd4",   "1. c4 e5 {English} 2. Nc3 Nf6 3. g3",
        "1. Nf3 d5 2. g3 (2. d4 Nf6) Nf6", "1. e4 e6 2. d4 d5 3. Nc3 Bb4 4. e5 c5",
    };
    std::string text;
    for (int i = 0; i < count; ++i) {
        const int n = (i * 7 + seed) % 6;
        text += "[Event \"G" + std::to_string(i) + "\"]\n\n";
        text += kLines[n];
        if (i % 7 == 3) text += " Bxf7";  // no bishop can take there
        text += " *\n\n";
    }
    return text;
}

// Games that give the node after 1. Na3 c6 2. e3 Nf6 3. Qg4 Nd5 one white
// move each, 43 different ones: the 43rd finds the node's edge list full.
std::string FullNodeGames() {
    static const char* const kMoves[] = {
        "b3",  "b4",  "c3",  "c4",  "d3",  "d4",  "f3",   "f4",  "g3",  "h3",    "h4",
        "e4",  "Nh3", "Nf3", "Ne2", "Nc4", "Nb5", "Nb1",  "Be2", "Bd3", "Bc4",   "Bb5",
        "Ba6", "Rb1", "Qh4", "Qh5", "Qg5", "Qg6", "Qxg7", "Qf5", "Qe6", "Qxd7+", "Qf4",
        "Qe4", "Qd4", "Qc4", "Qb4", "Qa4", "Qf3", "Qe2",  "Qd1", "Qg3", "Qh3"};
    std::string text;
    for (const char* move : kMoves) {
        text += std::string("1. Na3 c6 2. e3 Nf6 3. Qg4 Nd5 4. ") + move + " *\n\n";
    }
    return text;
}

// Games from a set-up position, the odd ones cut short by an invalid move.
std::string SetUpGames(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "[FEN \"k7/8/8/8/3Q4/8/8/7K w - - 0 1\"]\n\n1. Qd7 Kb8 ";
        text += i % 2 == 1 ? "2. Qd9 *\n\n" : "2. Qb5+ *\n\n";
    }
    return text;
}

// Games of other variants, of chess in other words, and Chess960 games
// (whose FEN would make them set-up games), the odd ones cut short.
std::string VariantGames(int count) {
    static const char* const kVariants[] = {"Crazyhouse", "Chess960", "Standard", "atomic", ""};
    std::string text;
    for (int i = 0; i < count; ++i) {
        const std::string variant = kVariants[i % 5];
        text += "[Variant \"" + variant + "\"]\n";
        if (variant == "Chess960")
            text += "[FEN \"bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w - - 0 1\"]\n";
        text += "\n1. d4 d5 2. c4 ";
        text += i % 2 == 1 ? "B@c5 *\n\n" : "e6 *\n\n";
    }
    return text;
}

// Ten games, the tenth (a progress report) ending at byte `end` of the
// text, then more games: positions are counted in whole reads of 64 KiB.
std::string TenthGameEndingAt(std::size_t end) {
    std::string text;
    for (int i = 0; i < 9; ++i) text += "1. e4 e5 *\n\n";
    text += "1. d4 {";
    const std::string close = "} d5 *";
    text += std::string(end - text.size() - close.size(), 'x') + close;
    return text + "\n\n" + ManyGames(3000, 6);
}

TEST(ImportPipeline, GivesWhatTheSingleThreadedImportGives) {
    const std::string dir = ScratchDir();
    const std::string cut = "1. e4 e5 2. Bxf7 *\n\n";
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        // Large enough that the input is read in several blocks: the progress
        // figures differ from report to report.
        {"warnings-and-progress", ManyGames(6000, 1)},
        // A game's merge stops at a full node; the games after it merge.
        {"full-node", ManyGames(3000, 2) + FullNodeGames() + cut + ManyGames(2000, 3)},
        // Games from a set-up position among others: warned about, not merged.
        {"set-up-games", ManyGames(400, 6) + SetUpGames(300) + ManyGames(400, 7)},
        // Refused games cost only themselves: a bad start position, variations
        // with no ")" running into the next game's "[", into a result and into
        // the end; games of another variant are read, warned about, not merged.
        {"bad-fen",
         ManyGames(500, 4) + "[FEN \"8/8/8 w\"]\n\n1. e4 (1. d4 *) e5 *\n\n" + ManyGames(500, 5)},
        {"missing-paren", ManyGames(300, 1) + "1. e4 (1. d4 d5\n\n" + ManyGames(300, 2) +
                              "1. c4 (1. d4 1-0\n\n" + ManyGames(300, 3) +
                              "[Event \"last\"]\n\n1. e4 e5 (1... c5 2. Nf3\n"},
        {"variants", ManyGames(200, 1) + VariantGames(300) + ManyGames(200, 2)},
        {"result-at-block-end", TenthGameEndingAt(65536)},
        {"result-after-block-end", TenthGameEndingAt(65537)},
        {"empty", ""},
        {"one-game", "1. e4 *\n"},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        paths.push_back(dir + "/" + c.name + ".pgn");
        WriteFileBytes(paths.back(), c.text);
    }
    paths.push_back(std::string(TESTDATA_DIR) + "/pgn/invalid-move-then-next-game.pgn");

    const ImportResult single = Import(dir, paths, false);
    // What the single-threaded import is known to give, in brief.
    EXPECT_FALSE(single.ok);
    // The 43rd game at the full node: its result is on line 12085 (ManyGames
    // gives each game 4 lines, FullNodeGames 2).
    const std::size_t failure =
        single.messages.find("Error: Line 12085: Failed to add game tree to file\n");
    ASSERT_NE(failure, std::string::npos);
    EXPECT_EQ(single.messages.find("Failed"), single.messages.rfind("Failed"));
    // After each refused game the file's later games are read and merged.
    const std::size_t badFen = single.messages.find(": Invalid start position\n");
    ASSERT_NE(badFen, std::string::npos);
    EXPECT_LT(single.messages.find("Warning", badFen), single.messages.find("--\n", badFen));
    for (const char* error : {"Error: Line 1203: Missing ')' after variation\n",
                              "Error: Line 2405: Missing ')' after variation\n"}) {
        const std::size_t at = single.messages.find(error);
        ASSERT_NE(at, std::string::npos) << error;
        EXPECT_LT(single.messages.find("Warning", at), single.messages.find("--\n", at));
    }
    EXPECT_NE(single.messages.find("Error: Line 3608: Missing ')' after variation\n--\n"),
              std::string::npos);
    EXPECT_NE(single.messages.find("Warning: Line 803: Game of variant \"Crazyhouse\" not added\n"
                                   "Warning: Line 808: Invalid move: 2... \"B\" -- game truncated\n"
                                   "Warning: Line 808: Game of variant \"Chess960\" not added\n"),
              std::string::npos);
    // The file's later games are read and merged: their warnings follow.
    EXPECT_LT(single.messages.find("Warning", failure), single.messages.find("--\n", failure));
    ASSERT_GT(single.texts.size(), 600u);
    EXPECT_LT(single.percents.front(), single.percents.back());

    // Chunks of the usual size, small ones, and workers that stop early.
    for (const auto& [chunkBytes, chunkGames] : std::vector<std::pair<std::size_t, std::size_t>>{
             {0, 0}, {0, 0}, {50, 0}, {700, 0}, {9000, 0}, {0, 5}, {9000, 1}}) {
        SCOPED_TRACE(std::to_string(chunkBytes) + " " + std::to_string(chunkGames));
        const ImportResult threaded = Import(dir, paths, true, chunkBytes, -1, chunkGames);
        EXPECT_EQ(threaded.ok, single.ok);
        EXPECT_EQ(threaded.messages, single.messages);
        EXPECT_EQ(threaded.texts, single.texts);
        EXPECT_EQ(threaded.percents, single.percents);
        EXPECT_TRUE(SameBytes(single.book, threaded.book));
    }
}

// The book's size limit ends the file at the game that met it: the reader
// is far ahead then, and neither its games nor its warnings may be used.
TEST(ImportPipeline, ASizeLimitEndsTheFileAsOnOneThread) {
    const std::string dir = ScratchDir();
    const std::vector<std::string> paths = {dir + "/first.pgn", dir + "/second.pgn"};
    // The many games fit in the new book's two blocks, the full node's not.
    WriteFileBytes(paths[0], ManyGames(1000, 2) + FullNodeGames() + ManyGames(2000, 3));
    WriteFileBytes(paths[1], ManyGames(300, 4));
    constexpr std::int64_t kLimit = 64 + 512 * 2;
    const ImportResult single = Import(dir, paths, false, 0, kLimit);
    // The first game at the full node (line 4001) needs another block; it is
    // named, with the limit that stopped its file, and then only the second
    // file's messages follow.
    const std::size_t failure = single.messages.find("Failed to add game tree to file\n");
    ASSERT_NE(failure, std::string::npos);
    EXPECT_EQ(single.messages.find("Error: Line 4001: Failed to add game tree to file\n"
                                   "Error: The book has reached its size limit of 1088 bytes; \"" +
                                   paths[0] + "\" was imported up to line 4001\n--\n"),
              failure - 18);
    EXPECT_LE(single.book.size(), static_cast<std::size_t>(kLimit));
    for (const std::size_t chunkBytes : {0, 300}) {
        SCOPED_TRACE(chunkBytes);
        const ImportResult threaded = Import(dir, paths, true, chunkBytes, kLimit);
        EXPECT_EQ(threaded.messages, single.messages);
        EXPECT_EQ(threaded.texts, single.texts);
        EXPECT_TRUE(SameBytes(single.book, threaded.book));
    }
}

// Texts made of pieces that a cut can fall among in every way: tags, blank
// lines of both kinds, comments holding what looks like a game start, games
// with and without results, variations, invalid moves, a game result inside
// a variation, games from set-up positions, NAGs, and now and then a
// byte-order mark or a stray ")".
std::string RandomText(std::mt19937& random) {
    static const char* const kPieces[] = {
        "[Event \"E\"]\n",
        "[Site \"S\"]\r\n",
        "\n",
        "\n\n",
        "\r\n\r\n",
        " ",
        "1. e4 e5 2. Nf3 Nc6 ",
        "1. d4 d5 2. c4 ",
        "1. e4 c5 (1... e5 2. Nf3) 2. Nf3 ",
        "(1. c4 {[Event \"no\"]\n\n[} c5) ",
        "{ a comment\n\n[Event \"inside\"]\n} ",
        "; to the line end [\n",
        "*\n\n",
        "1-0\n\n",
        "1/2-1/2\n",
        "0-1 ",
        "2. Bxf7 ",
        "(1. e4 1-0) ",
        "$14 !? ",
        "\n\n[Result \"*\"]\n\n1. g3 d5 *\n\n",
        // The initial position with other move counters merges; a game set up
        // elsewhere (here cut short too) is read, warned about, not merged.
        "[FEN \"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 4 12\"]\n\n1. Nf3 *\n\n",
        "[FEN \"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1\"]\n1. e5 *\n",
        "[FEN \"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1\"]\n\n1. e3 Kd7 2. e4 *\n\n",
        // Refused games: a bad start position, and a variation with no ")".
        "[FEN \"8/8/8 w\"]\n\n1. e4 (1. d4 *) e5 ",
        "(1. d4 d5 ",
        "[Variant \"Crazyhouse\"]\n",
        ")",
        "\xEF\xBB\xBF",
    };
    constexpr int kCount = sizeof kPieces / sizeof kPieces[0];
    std::uniform_int_distribution<int> pick(0, kCount - 1);
    std::string text;
    const int pieces = std::uniform_int_distribution<int>(0, 300)(random);
    for (int i = 0; i < pieces; ++i) {
        int n = pick(random);
        // A stray ")" ends a game: keep it rare, so that most texts run on
        // past many cuts.
        if (n == kCount - 2 && random() % 8 != 0) n = 6;
        text += kPieces[n];
    }
    return text;
}

TEST(ImportPipeline, RandomTextsCutAnywhereGiveWhatOneReaderGives) {
    const std::string dir = ScratchDir();
    std::mt19937 random(20261223);
    const bool haveGzip = std::system("gzip --version >/dev/null 2>&1") == 0;
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::string> paths;
        for (int file = 0; file < 3; ++file) {
            paths.push_back(dir + "/r" + std::to_string(file) + ".pgn");
            WriteFileBytes(paths.back(), RandomText(random));
        }
        // The progress of a compressed file counts compressed bytes.
        if (haveGzip && round % 10 == 0) {
            ASSERT_EQ(std::system(("gzip -n -f -k " + paths[0]).c_str()), 0);
            paths.push_back(paths[0] + ".gz");
        }
        const ImportResult single = Import(dir, paths, false);
        for (const auto& [chunkBytes, chunkGames] :
             std::vector<std::pair<std::size_t, std::size_t>>{
                 {1, 0}, {13, 0}, {200, 0}, {200, 2}}) {
            SCOPED_TRACE(std::to_string(chunkBytes) + " " + std::to_string(chunkGames));
            const ImportResult threaded = Import(dir, paths, true, chunkBytes, -1, chunkGames);
            ASSERT_EQ(threaded.messages, single.messages);
            ASSERT_EQ(threaded.texts, single.texts);
            ASSERT_EQ(threaded.percents, single.percents);
            ASSERT_TRUE(SameBytes(single.book, threaded.book));
        }
    }
}

// Every game of `text` as a merge `depth` plies deep gets it: its message,
// whether a game was read, and its moves written out.
std::string MergeInput(const std::string& text, int depth, bool keepPlies) {
    pgn::StringCharSource source(text);
    pgn::PgnReader reader(source);
    if (keepPlies) reader.KeepPlies(depth);
    pgn::PgnGame game;
    std::vector<FlatMove> moves;
    std::vector<FlattenLevel> stack;
    std::string out;
    for (;;) {
        game.Clear();
        moves.clear();
        std::string message;
        const bool gameRead = ReadGameOfFile(reader, source, false, game, message);
        out += message + (gameRead ? " game " : " end ");
        if (!gameRead) return out;
        out += std::to_string(FlattenTree(game.Root(), depth, moves, stack)) + ":";
        for (const FlatMove& move : moves) {
            out += platform::Format(" %x/%u/%d", move.move, move.childCount, move.goesOn ? 1 : 0);
        }
        out += "\n";
    }
}

// A game whose Variant tag names other rules is read with the messages of
// any game and comes without moves, its warning last; that warning stands
// for the set-up one. Chess under its other names, or no name, merges.
TEST(ImportPipeline, GamesOfOtherVariantsComeWithoutMoves) {
    const std::string kSetUp = "[FEN \"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1\"]\n";
    const std::string kInitial =
        "[FEN \"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\"]\n";
    struct Case {
        std::string variant;
        std::string fen;      // a FEN tag line, or ""
        std::string message;  // "" when the game comes with its moves
    };
    const auto variant = [](const std::string& name) {
        return "Warning: Line 4: Game of variant \"" + name + "\" not added";
    };
    const Case cases[] = {
        {"Crazyhouse", "", variant("Crazyhouse")},
        {"Atomic", "", variant("Atomic")},
        {"Antichess", "", variant("Antichess")},
        {"Horde", "", variant("Horde")},
        {"King of the Hill", "", variant("King of the Hill")},
        {"Racing Kings", "", variant("Racing Kings")},
        {"Three-check", "", variant("Three-check")},
        {"  Three-check ", "", variant("Three-check")},  // as the tag's value stands
        {"Chess960", kInitial, variant("Chess960")},
        {"Chess960", kSetUp, variant("Chess960")},
        {"Standard", "", ""},
        {"STANDARD", "", ""},
        {"chess", "", ""},
        {"Normal", "", ""},
        {"", "", ""},
        {"From Position", kInitial, ""},
        {"from position", kSetUp, "Warning: Line 4: Game from a set-up position not added"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant + " " + c.fen);
        const std::string text = "[Event \"e\"]\n[Variant \"" + c.variant + "\"]\n" + c.fen +
                                 (c.fen.empty() ? "\n" : "") + "1. e4 *\n1. d4 *\n";
        const std::string read = MergeInput(text, 15, true);
        const std::size_t gameAt = read.find(" game ");
        ASSERT_NE(gameAt, std::string::npos) << read;
        EXPECT_EQ(read.substr(0, gameAt), c.message);
        // Only a game of chess from the initial position comes with its move.
        const bool merged = c.message.empty() && c.fen != kSetUp;
        EXPECT_EQ(read.compare(gameAt, 9, merged ? " game 1: " : " game 0:\n"), 0) << read;
        // The next game is read as ever.
        EXPECT_NE(read.find("\n game 1: "), std::string::npos) << read;
    }
}

// A reader that keeps no move past the depth gives the merge what the whole
// tree gives it, with the same messages.
TEST(ImportPipeline, TheTreeKeptToTheDepthGivesWhatTheWholeTreeGives) {
    std::mt19937 random(1723);
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        const std::string text = RandomText(random);
        for (const int depth : {-2, 0, 1, 2, 3, 4, 6, 15}) {
            SCOPED_TRACE(depth);
            ASSERT_EQ(MergeInput(text, depth, true), MergeInput(text, depth, false));
        }
    }
}

}  // namespace
}  // namespace app::test
