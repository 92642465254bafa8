#include "pgn/pgn_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pgn {
namespace {

std::string SquareName(chess::Square s) {
    return {static_cast<char>('a' + s % 8), static_cast<char>('1' + s / 8)};
}

// The children of `node` as "e2e4[e7e5 c7c5[g1f3]] d2d4+": each move in
// coordinates, its own children in brackets, in list order; a "+" after a
// move without children where the game went on.
std::string Tree(const GameNode& node) {
    std::string out;
    for (const auto& child : node.Children()) {
        if (!out.empty()) out.push_back(' ');
        out += SquareName(chess::MoveFrom(child->GetMove())) +
               SquareName(chess::MoveTo(child->GetMove()));
        if (child->ChildCount() > 0) {
            out.push_back('[');
            out += Tree(*child);
            out.push_back(']');
        } else if (child->GoesOn()) {
            out.push_back('+');
        }
    }
    return out;
}

struct ReadResult {
    bool ok;
    std::string message;
    std::string tree;
    std::unique_ptr<PgnGame> game;
    bool refused = false;
    bool endedAtResult = false;
    bool cutShort = false;
};

// Every ReadGame call up to and including the first that returns false.
// The trees are drawn unless `drawTrees` is false (Tree recurses per move).
std::vector<ReadResult> ReadAll(CharSource& source, bool drawTrees = true, int plies = -1) {
    PgnReader reader(source);
    if (plies >= 0) reader.KeepPlies(plies);
    std::vector<ReadResult> results;
    for (int guard = 0; guard < 100000; ++guard) {
        auto game = std::make_unique<PgnGame>();
        std::string message = "left over";
        const bool ok = reader.ReadGame(*game, message);
        std::string tree = drawTrees ? Tree(game->Root()) : "";
        results.push_back({ok, message, std::move(tree), std::move(game),
                           ok && reader.LastGameRefused(), ok && reader.LastGameEndedAtResult(),
                           ok && reader.LastGameCutShort()});
        if (!ok) break;
    }
    return results;
}

std::vector<ReadResult> ReadAll(const std::string& text, bool drawTrees = true, int plies = -1) {
    StringCharSource source(text);
    return ReadAll(source, drawTrees, plies);
}

std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(TESTDATA_DIR) + "/pgn/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(in.good() || in.eof()) << name;
    return text.str();
}

// One game, then the end of input.
struct TreeCase {
    const char* movetext;
    const char* tree;
};

TEST(PgnReader, EntersMainLineAndVariationsIntoOneTree) {
    const TreeCase cases[] = {
        {"1. e4 (1. d4) (1. c4) e5 *", "e2e4[e7e5] d2d4 c2c4"},
        {"1. e4 e5 (1... c5 2. Nf3) 2. Nf3 *", "e2e4[e7e5[g1f3] c7c5[g1f3]]"},
        // A repeated move reaches the node that is already there.
        {"1. e4 (1. e4 c5) e5 *", "e2e4[c7c5 e7e5]"},
        {"( 1. d4 ) 1. e4 *", "d2d4 e2e4"},
        {"1. e4 (1. d4 *) e5 *", "e2e4[e7e5] d2d4"},
        {"1. e4 $1 {best} ; by far\n !? (1. d4) e5 *", "e2e4[e7e5] d2d4"},
        {"1. e4 e5 (1... c5 2. Nf3 (2. Nc3 Nc6) d6) 2. Nf3 *",
         "e2e4[e7e5[g1f3] c7c5[g1f3[d7d6] b1c3[b8c6]]]"},
        // Variations nested inside a variation branch from its own line.
        {"1. e4 e5 (1... c5 (1... e6 2. d4)) 2. Nf3", "e2e4[e7e5[g1f3] c7c5 e7e6[d2d4]]"},
        {"1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5 4. O-O Nf6 1/2-1/2",
         "e2e4[e7e5[g1f3[b8c6[f1c4[f8c5[e1g1[g8f6]]]]]]]"},
        {"e2e4 e7e5 g1f3 1-0", "e2e4[e7e5[g1f3]]"},
        {"1.e4 e5 2.Nf3 0-1 2. Nc3", "e2e4[e7e5[g1f3]]"},  // the rest is another game
        {"*", ""},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.movetext);
        const auto results = ReadAll(c.movetext);
        ASSERT_GE(results.size(), 2u);
        EXPECT_TRUE(results[0].ok);
        EXPECT_EQ(results[0].message, "");
        EXPECT_EQ(results[0].tree, c.tree);
        EXPECT_FALSE(results.back().ok);
        EXPECT_EQ(results.back().message, "");
    }
    // Input without a game: false at once, with no message.
    for (const char* empty : {"", " \r\n\t\n", "{only a comment}"}) {
        const auto results = ReadAll(empty);
        EXPECT_EQ(results.size(), empty[0] == '{' ? 2u : 1u) << empty;
        EXPECT_FALSE(results.back().ok);
        EXPECT_EQ(results.back().message, "");
    }
}

// Tag pairs are read line by line; the FEN tag, the one a game keeps, shows
// how a value is made of the tokens after the name.
TEST(PgnReader, ReadsTagPairsLineByLine) {
    const std::string fen = "4k3/8/8/8/8/8/8/4K3 w - - 0 1";
    struct Case {
        std::string tags;
        std::string value;
    };
    const Case cases[] = {
        {"[ FEN  \"" + fen + "\"  ]\n", fen},
        {"[FEN \"4k3/8/8/8\" \"/8/8/8/4K3\"]\n", "4k3/8/8/8 /8/8/8/4K3"},
        {"[FEN\t\"" + fen + "\"]\r\n", fen},
        {"[Fen 4k3 / 8]\n", "4 k3 / 8"},
        {"[FEN]\n", ""},
        {"[\"FEN\"]\n[FEN\n", ""},
        // The name comes only from the first token; later tags on the line are value.
        {"[FEN \"" + fen + "\"] [Site \"x\"]\n", fen + " [ Site x"},
        {"[Site \"x\"] [FEN \"" + fen + "\"]\n", ""},
        // A ";" comment takes its line end along: the tag pair runs on.
        {"[FEN ;a comment\n  \"runs on\"]\n", "a comment runs on"},
        // Tag sections run together make one game; the later FEN wins.
        {"[FEN \"x\"]\n[Site \"b\"]\n\n[FEN \"" + fen + "\"]\n[Round \"3\"]\n", fen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tags);
        StringCharSource source(c.tags + "\n*\n");
        PgnReader reader(source);
        PgnGame game;
        std::string message;
        reader.ReadGame(game, message);
        EXPECT_EQ(game.GetTag("FEN"), c.value);
    }
    // No other tag is kept.
    const auto results = ReadAll("[Event \"e\"]\n[WhiteElo \"2700\"]\n1. e4 *\n");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].game->GetTag("Event"), "");
    EXPECT_EQ(results[0].game->GetTag("WhiteElo"), "");
    EXPECT_EQ(results[0].tree, "e2e4");
}

TEST(PgnReader, StartsFromTheFenTagInAnyCase) {
    // Black to move after 1. e4; the full-move number of the text is 1.
    const std::string afterE4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1";
    for (const char* name : {"FEN", "fen", "Fen"}) {
        SCOPED_TRACE(name);
        const auto results =
            ReadAll(std::string("[") + name + " \"" + afterE4 + "\"]\n\n(1... d5) 1... c5 *");
        ASSERT_EQ(results.size(), 2u);
        EXPECT_TRUE(results[0].ok);
        EXPECT_EQ(results[0].message, "");
        EXPECT_EQ(results[0].tree, "d7d5 c7c5");
    }
    // An empty FEN value is the standard start.
    EXPECT_EQ(ReadAll("[FEN \"\"]\n1. e4 *")[0].tree, "e2e4");
}

// A game set up elsewhere than the initial position says so, with the line
// its start position was read on: the one a bad FEN would be named on. The
// initial position with any move counters, or en passant square, is no
// set-up; a move away from it (side, a piece, a castling right) is.
TEST(PgnReader, TellsAGameFromASetUpPositionAndItsLine) {
    struct Case {
        const char* fen;
        bool setUp;
    };
    const Case kCases[] = {
        {"", false},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 12 40", false},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e6 0 1", false},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1", true},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQk - 0 1", true},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKB1R w KQkq - 0 1", true},
        {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.fen);
        const std::string tags = std::string("[Event \"E\"]\n\n[FEN \"") + c.fen + "\"]\n\n\n";
        const auto results = ReadAll("1. e4 *\n\n" + tags + "1. Nh3 *\n");
        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(results[0].game->SetUpLine(), 0);
        EXPECT_TRUE(results[1].ok);
        if (!c.setUp) {
            EXPECT_EQ(results[1].tree, "g1h3");
        }
        EXPECT_EQ(results[1].game->SetUpLine(), c.setUp ? 8 : 0);
    }
    const auto bad = ReadAll("1. e4 *\n\n[Event \"E\"]\n\n[FEN \"8/8 w\"]\n\n\n1. Nh3 *\n");
    ASSERT_EQ(bad.size(), 3u);
    EXPECT_EQ(bad[1].message, "Error: Line 8: Invalid start position");
    EXPECT_TRUE(bad[1].refused);
    EXPECT_EQ(bad[1].game->SetUpLine(), 0);
    EXPECT_EQ(bad[1].game->StartLine(), 8);
    // Clear() forgets it for the next game read into the same record.
    PgnGame game;
    game.SetSetUpLine(3);
    game.Clear();
    EXPECT_EQ(game.SetUpLine(), 0);
}

TEST(PgnReader, AClearedGameReadsTheNextGameAsAFreshOneWould) {
    // Each game leaves tags, a start position and a tree that the next one
    // must not see: a stale FEN would make "1. e4" illegal, stale moves would
    // show in the tree.
    const std::string text =
        "[Event \"first, with a long name\"]\n[FEN \"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR"
        " b KQkq e3 0 1\"]\n[WhiteElo \"2700\"]\n\n1... c5 (1... e5 2. Nf3 (2. Nc3)) 2. Nf3 *\n\n"
        "1. e4 e5 2. Nf3 *\n\n"
        "[Site \"s\"]\n1. d4 (1. e4) *\n\n"
        "[Event \"e\"]\n*\n";
    const std::vector<std::string> tags = {"Event", "Site", "FEN", "WhiteElo"};
    const auto fresh = ReadAll(text);
    ASSERT_EQ(fresh.size(), 5u);
    StringCharSource source(text);
    PgnReader reader(source);
    PgnGame game;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        SCOPED_TRACE(i);
        game.Clear();
        std::string message;
        EXPECT_EQ(reader.ReadGame(game, message), fresh[i].ok);
        EXPECT_EQ(message, fresh[i].message);
        EXPECT_EQ(Tree(game.Root()), fresh[i].tree);
        for (const auto& tag : tags) EXPECT_EQ(game.GetTag(tag), fresh[i].game->GetTag(tag)) << tag;
    }
    EXPECT_EQ(fresh[0].tree, "c7c5[g1f3] e7e5[g1f3 b1c3]");
    EXPECT_EQ(fresh[1].tree, "e2e4[e7e5[g1f3]]");
    EXPECT_EQ(fresh[2].tree, "d2d4 e2e4");
    EXPECT_EQ(fresh[3].tree, "");
    EXPECT_EQ(fresh[3].game->GetTag("Site"), "");
}

struct MessageCase {
    const char* text;
    bool ok;  // of the first ReadGame
    const char* message;
    const char* tree;  // of the first game
};

TEST(PgnReader, WarnsAndErrsWithTheLineOfTheFault) {
    const char* const kAfterE4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
    const std::string fenGame = std::string("[FEN \"") + kAfterE4 + "\"]\n\n1... e4 *\n";
    const MessageCase cases[] = {
        {"1. e4 e5\n2. Ke3 Nf6 *", true,
         "Warning: Line 2: Invalid move: 2. \"Ke3\" -- game truncated", "e2e4[e7e5]"},
        {"1. e4\n\n Ke7 2. d4 *", true,
         "Warning: Line 3: Invalid move: 1... \"Ke7\" -- game truncated", "e2e4"},
        {fenGame.c_str(), true, "Warning: Line 3: Invalid move: 1... \"e4\" -- game truncated", ""},
        // Move numbers count from 1 whatever the FEN's last field says.
        {"[FEN \"4k3/8/8/8/8/8/8/4K3 b - - 5 20\"]\n20... Kd7 21. Kd2 Ke9 *", true,
         "Warning: Line 2: Invalid move: 2... \"Ke9\" -- game truncated", "e8d7[e1d2]"},
        // Castling with zeros reaches the move reader as a lone hyphen.
        {"1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5\r\n4. 0-0 Nf6 *", true,
         "Warning: Line 2: Invalid move: 4. \"-\" -- game truncated",
         "e2e4[e7e5[g1f3[b8c6[f1c4[f8c5]]]]]"},
        // A quoted string is a move text too.
        {"1. e4 \"e5\" \"Nf3!\" *", true,
         "Warning: Line 1: Invalid move: 2. \"Nf3!\" -- game truncated", "e2e4[e7e5]"},
        {"1. e4 ] *", true, "Warning: Line 1: Invalid move: 1... \"]\" -- game truncated", "e2e4"},
        {"1. e4 --", true, "Warning: Line 1: Invalid move: 1... \"-\" -- game truncated", "e2e4"},
        // Errors that refuse the game (see ARefusedGameCostsOnlyItself).
        {"[FEN \"8/8/8/8/8/8/8/8 w - - 0 1\"]\n\n1. e4 *", true,
         "Error: Line 3: Invalid start position", ""},
        {"[FEN \"x\"]\n; comment\n\n1. e4 *", true, "Error: Line 3: Invalid start position", ""},
        {"[FEN \"x\"]", true, "Error: Line 1: Invalid start position", ""},
        {"1. e4 (1. d4 d5\n\n", true, "Error: Line 3: Missing ')' after variation",
         "e2e4 d2d4[d7d5]"},
        {"1. e4 (1. d4\n\n[Event \"next\"]\n1. c4 *", true,
         "Error: Line 3: Missing ')' after variation", "e2e4 d2d4"},
        {"1. e4 (1. d4 *\n1. c4 *", true, "Error: Line 2: Missing ')' after variation",
         "e2e4 d2d4"},
        // An invalid move in a variation cuts the whole game: the rest of it
        // is skipped, parentheses and all, and no ")" is asked for.
        {"1. e4 (1. Ke2 d5) e5\n2. Nf3", true,
         "Warning: Line 1: Invalid move: 1. \"Ke2\" -- game truncated", "e2e4"},
        {"1. e4 e5 (1... Ke7 (1... d6 *) *) 2. Nf3 *\n[Event \"next\"]\n1. d4 *", true,
         "Warning: Line 1: Invalid move: 1... \"Ke7\" -- game truncated", "e2e4[e7e5]"},
        {"1. e4 (1. d4 (1. Ke2\n\n[Event \"next\"]\n1. d4 *", true,
         "Warning: Line 1: Invalid move: 1. \"Ke2\" -- game truncated", "e2e4 d2d4"},
        // In the main line too, a result inside a variation is not the game's.
        {"1. e4 Ke7 (1... d6 *) 2. d4 *", true,
         "Warning: Line 1: Invalid move: 1... \"Ke7\" -- game truncated", "e2e4"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto results = ReadAll(c.text);
        ASSERT_GE(results.size(), 1u);
        EXPECT_EQ(results[0].ok, c.ok);
        EXPECT_EQ(results[0].message, c.message);
        EXPECT_EQ(results[0].tree, c.tree);
        EXPECT_EQ(results[0].refused, c.message[0] == 'E');
        // Each warning here is an invalid move that cut the game short.
        EXPECT_EQ(results[0].cutShort, c.message[0] == 'W');
        // The next game starts afresh.
        if (results.size() > 1) {
            EXPECT_FALSE(results[1].cutShort);
        }
        if (c.ok) {
            // Whatever followed is read as further games, up to the end.
            EXPECT_FALSE(results.back().ok);
            EXPECT_EQ(results.back().message, "");
        } else {
            EXPECT_EQ(results.size(), 1u);
        }
    }
}

// A refused game costs only itself: after a bad FEN the game is skipped as
// after an invalid move (to its result, not one inside a variation; to the
// next "["; to the end), after a variation with no ")" the reading goes on at
// the "[" it ran into or after the result it ran into. Later messages name
// the lines where they stand. Each game as "message / tree", "R " before it
// for a refused one.
TEST(PgnReader, ARefusedGameCostsOnlyItself) {
    struct Case {
        std::string text;
        std::vector<std::string> games;  // then the end
    };
    const Case cases[] = {
        {"[FEN \"x\"]\n\n1. e4 (1. d4 *) e5 *\n\n[Event \"n\"]\n1. d4 *",
         {"R Error: Line 3: Invalid start position / ", " / d2d4"}},
        {"[FEN \"8/8/8 w\"]\n1. e4 e5\n[Event \"n\"]\n1. c4 *\n",
         {"R Error: Line 2: Invalid start position / ", " / c2c4"}},
        {"1. e4 *\n[FEN \"x\"]\n1. e4", {" / e2e4", "R Error: Line 3: Invalid start position / "}},
        {"[FEN \"x\"]\n\n1. e4 *\n\n1. e4 Ke7 *\n[FEN \"x\"]\n*\n1. d4 *",
         {"R Error: Line 3: Invalid start position / ",
          "Warning: Line 5: Invalid move: 1... \"Ke7\" -- game truncated / e2e4",
          "R Error: Line 7: Invalid start position / ", " / d2d4"}},
        // Into the next game's "[".
        {"1. e4 (1. d4\n\n[Event \"n\"]\n1. c4 *",
         {"R Error: Line 3: Missing ')' after variation / e2e4 d2d4", " / c2c4"}},
        {"1. e4 (1. d4 (1. c4 e5) d5\n[Event \"n\"]\n\n1. Nf3 Ke7 *",
         {"R Error: Line 2: Missing ')' after variation / e2e4 d2d4[d7d5] c2c4[e7e5]",
          "Warning: Line 4: Invalid move: 1... \"Ke7\" -- game truncated / g1f3"}},
        // Into a result: what follows it is the next game.
        {"1. e4 (1. d4 1-0\n\n[Event \"n\"]\n\n1. Nf3 *\n",
         {"R Error: Line 3: Missing ')' after variation / e2e4 d2d4", " / g1f3"}},
        {"1. e4 (1. d4 *\n1. c4 *",
         {"R Error: Line 2: Missing ')' after variation / e2e4 d2d4", " / c2c4"}},
        // Into the end: the file ends.
        {"1. d4 *\n1. e4 (1. d4 d5\n\n",
         {" / d2d4", "R Error: Line 4: Missing ')' after variation / e2e4 d2d4[d7d5]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto results = ReadAll(c.text);
        std::vector<std::string> games;
        for (const ReadResult& r : results) {
            if (r.ok) games.push_back((r.refused ? "R " : "") + r.message + " / " + r.tree);
        }
        EXPECT_EQ(games, c.games);
        EXPECT_FALSE(results.back().ok);
        EXPECT_EQ(results.back().message, "");
    }
    // A bad FEN's game skipped to its result ended there: a reader started
    // after it reads on as this one does.
    const auto skipped = ReadAll("[FEN \"x\"]\n1. e4 *\n");
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_TRUE(skipped[0].endedAtResult);
}

TEST(PgnReader, ACutGameKeepsItsMovesAndTheNextGameIsRead) {
    const auto games = ReadAll(ReadFixture("invalid-move-then-next-game.pgn"));
    ASSERT_EQ(games.size(), 3u);
    EXPECT_TRUE(games[0].ok);
    EXPECT_EQ(games[0].message, "Warning: Line 9: Invalid move: 3. \"Bxf7\" -- game truncated");
    EXPECT_EQ(games[0].tree, "e2e4[e7e5[g1f3[b8c6]]]");
    EXPECT_TRUE(games[1].ok);
    EXPECT_EQ(games[1].message, "");
    EXPECT_EQ(games[1].tree, "d2d4[d7d5]");
    EXPECT_FALSE(games[2].ok);
}

TEST(PgnReader, AnInvalidMoveInAVariationCutsTheGameNotTheFile) {
    const auto games = ReadAll(ReadFixture("invalid-move-in-variation.pgn"));
    ASSERT_EQ(games.size(), 3u);
    EXPECT_TRUE(games[0].ok);
    EXPECT_EQ(games[0].message, "Warning: Line 4: Invalid move: 3... \"-\" -- game truncated");
    EXPECT_EQ(games[0].tree, "e2e4[e7e5[g1f3[b8c6 d7d6[d2d4]]]]");
    EXPECT_TRUE(games[1].ok);
    EXPECT_EQ(games[1].message, "");
    EXPECT_EQ(games[1].tree, "c2c4");
    EXPECT_FALSE(games[2].ok);
    EXPECT_EQ(games[2].message, "");
}

TEST(PgnReader, CountsLinesWithCarriageReturnLineEnds) {
    const auto games = ReadAll(ReadFixture("crlf-line-ends.pgn"));
    ASSERT_EQ(games.size(), 3u);
    EXPECT_EQ(games[0].message, "");
    EXPECT_EQ(games[0].tree, "e2e4[e7e5[g1f3]]");
    EXPECT_EQ(games[1].message, "Warning: Line 13: Invalid move: 2... \"Qxf2\" -- game truncated");
    EXPECT_FALSE(games[2].ok);
}

TEST(PgnReader, SkipsAByteOrderMark) {
    const auto games = ReadAll(ReadFixture("utf8-bom.pgn"));
    ASSERT_EQ(games.size(), 2u);
    EXPECT_TRUE(games[0].ok);
    EXPECT_EQ(games[0].message, "");
    EXPECT_EQ(games[0].tree, "d2d4[g8f6]");
}

TEST(PgnReader, EndsATagPairAtTheEndOfInput) {
    const auto games = ReadAll(ReadFixture("tag-at-end-of-file.pgn"));
    ASSERT_EQ(games.size(), 3u);
    EXPECT_EQ(games[0].tree, "e2e4");
    EXPECT_TRUE(games[1].ok);
    EXPECT_EQ(games[1].message, "");
    EXPECT_EQ(games[1].tree, "");
    EXPECT_FALSE(games[2].ok);
    EXPECT_EQ(games[2].message, "");
}

TEST(PgnReader, AStrayCloseParenEndsTheGameAndIsConsumed) {
    const auto games = ReadAll("1. e4 e5 ) 2. Bc4 *\n[Event \"b\"]\n1. d4 ) ) *");
    ASSERT_EQ(games.size(), 6u);
    EXPECT_EQ(games[0].tree, "e2e4[e7e5]");
    // The text after the ")" is a game without tags, here cut at once.
    EXPECT_EQ(games[1].message, "Warning: Line 1: Invalid move: 1. \"Bc4\" -- game truncated");
    EXPECT_EQ(games[2].tree, "d2d4");
    EXPECT_EQ(games[3].tree, "");  // the second ")"
    EXPECT_EQ(games[4].tree, "");  // the "*"
    EXPECT_TRUE(games[4].ok);
    EXPECT_FALSE(games[5].ok);
    EXPECT_EQ(games[5].message, "");
}

// Delivers its text, then fails as a damaged disk or archive would. The text
// starts on line `firstLine`, as a later part of a file does.
class FailingSource : public BufferedCharSource {
public:
    explicit FailingSource(std::string text, std::int64_t firstLine = 1)
        : BufferedCharSource(firstLine, true), text_(std::move(text)) {}

protected:
    std::int64_t Fill(unsigned char* buffer, std::size_t capacity) override {
        if (done_) return -1;
        done_ = true;
        const std::size_t n = std::min(capacity, text_.size());
        std::copy_n(text_.data(), n, buffer);
        return static_cast<std::int64_t>(n);
    }

private:
    std::string text_;
    bool done_ = false;
};

TEST(PgnReader, AReadFailureIsAnErrorAndTheGameItCutIsDropped) {
    {
        FailingSource source("[Event \"a\"]\n\n1. e4 e5 *\n\n[Event \"b\"]\n\n1. d4 d5 2. c4");
        const auto games = ReadAll(source);
        ASSERT_EQ(games.size(), 2u);
        EXPECT_TRUE(games[0].ok);
        EXPECT_EQ(games[0].tree, "e2e4[e7e5]");
        EXPECT_FALSE(games[1].ok);
        EXPECT_EQ(games[1].message, "Error: Line 7: Failed to read the PGN file");
    }
    {
        // Between games: no game is lost, yet the end is not the true end.
        FailingSource source("1. e4 *\n");
        const auto games = ReadAll(source);
        ASSERT_EQ(games.size(), 2u);
        EXPECT_TRUE(games[0].ok);
        EXPECT_EQ(games[1].message, "Error: Line 2: Failed to read the PGN file");
    }
    {
        // A failure inside a variation is no missing ")".
        FailingSource source("1. e4 (1. d4");
        const auto games = ReadAll(source);
        ASSERT_EQ(games.size(), 1u);
        EXPECT_EQ(games[0].message, "Error: Line 1: Failed to read the PGN file");
    }
}

TEST(PgnReader, TellsLinesPastTwoToTheThirtyFirst) {
    constexpr std::int64_t kPast31 = std::int64_t{1} << 31;  // the first line an int cannot hold
    const struct {
        const char* text;
        std::int64_t firstLine;
        const char* message;  // the first message ReadGame gives
    } cases[] = {
        {"1. e4\n\n2. Ke3 *", kPast31 - 2,
         "Warning: Line 2147483648: Invalid move: 1... \"Ke3\" -- game truncated"},
        {"[FEN \"x\"]\n\n1. e4 *", kPast31 + 5, "Error: Line 2147483655: Invalid start position"},
        {"1. e4 (1. d4\n", std::int64_t{1} << 32,
         "Error: Line 4294967297: Failed to read the PGN file"},
        {"1. e4 (1. d4 *\n1. c4 *", std::int64_t{1} << 40,
         "Error: Line 1099511627777: Missing ')' after variation"},
        {"\n\n", INT64_MAX - 2, "Error: Line 9223372036854775807: Failed to read the PGN file"},
    };
    for (const auto& c : cases) {
        FailingSource source(c.text, c.firstLine);
        const auto games = ReadAll(source);
        const auto said = std::find_if(games.begin(), games.end(),
                                       [](const ReadResult& r) { return !r.message.empty(); });
        ASSERT_NE(said, games.end()) << c.text;
        EXPECT_EQ(said->message, c.message) << c.text;
    }
    // The line a game from a set-up position was set up on.
    FailingSource setUp("[FEN \"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1\"]\n\n1. e4 *", kPast31 + 5);
    const auto games = ReadAll(setUp);
    ASSERT_GE(games.size(), 1u);
    EXPECT_EQ(games[0].game->SetUpLine(), kPast31 + 7);
}

std::string Nested(int levels) {
    // Each level on a line of its own, so that the line number tells the level.
    std::string text = "1. e4";
    for (int i = 0; i < levels; ++i) text += "\n(1. d4";
    for (int i = 0; i < levels; ++i) text += ")";
    return text + " e5 *\n";
}

TEST(PgnReader, LimitsTheNestingOfVariations) {
    {
        const auto games = ReadAll(Nested(PgnReader::kMaxVariationDepth));
        ASSERT_EQ(games.size(), 2u);
        EXPECT_TRUE(games[0].ok);
        EXPECT_EQ(games[0].message, "");
        EXPECT_EQ(games[0].tree, "e2e4[e7e5] d2d4");
    }
    {
        const auto games = ReadAll(Nested(PgnReader::kMaxVariationDepth + 1));
        ASSERT_EQ(games.size(), 1u);
        EXPECT_FALSE(games[0].ok);
        EXPECT_EQ(games[0].message, "Error: Line 1002: Variations nested too deeply");
    }
    {
        // Hostile input: far deeper than the limit, on one line.
        const auto games = ReadAll("1. e4 " + std::string(1000000, '('));
        ASSERT_EQ(games.size(), 1u);
        EXPECT_EQ(games[0].message, "Error: Line 1: Variations nested too deeply");
    }
}

TEST(PgnReader, ReadsAndDestroysAVeryLongMainLine) {
    // 100,000 plies of knights going out and back: a chain of 100,000 nodes.
    std::string text = "[Event \"long\"]\n";
    for (int i = 0; i < 25000; ++i) text += "Nf3 Nf6 Ng1 Ng8\n";
    text += "*\n";
    const auto games = ReadAll(text, false);
    ASSERT_EQ(games.size(), 2u);
    EXPECT_EQ(games[0].message, "");
    int depth = 0;
    for (const GameNode* node = &games[0].game->Root(); node->ChildCount() > 0;
         node = node->Children()[0].get()) {
        ASSERT_EQ(node->ChildCount(), 1u);
        ++depth;
    }
    EXPECT_EQ(depth, 100000);
}

// A move text too long to hold whole is quoted by its first bytes and "...".
TEST(PgnReader, QuotesALongMoveTextByItsFirstBytes) {
    const std::string whole(PgnLexer::kMaxText, 'N');
    auto results = ReadAll("1. e4 " + whole + " *\n1. d4 *\n");
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].message,
              "Warning: Line 1: Invalid move: 1... \"" + whole + "\" -- game truncated");
    results = ReadAll("1. e4 " + whole + "xyz *\n1. d4 *\n");
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].message,
              "Warning: Line 1: Invalid move: 1... \"" + whole + "...\" -- game truncated");
    EXPECT_EQ(results[0].tree, "e2e4");
    EXPECT_EQ(results[1].tree, "d2d4");
    // A cut token is no move, even when its first bytes would read as one.
    results = ReadAll("1. e4 e5" + std::string(2 * PgnLexer::kMaxText, '+') + " *\n");
    EXPECT_EQ(results[0].tree, "e2e4");
}

// The tree keeps the plies asked for and no more; the last move kept tells
// whether the game went on, by a move or a variation after it. Every move
// past them is still checked.
TEST(PgnReader, KeepsThePliesAskedForAndWhetherTheGameWentOn) {
    struct Case {
        int plies;
        const char* text;
        const char* tree;
        const char* message;
    };
    const Case cases[] = {
        {2, "1. e4 e5 *", "e2e4[e7e5]", ""},
        {2, "1. e4 e5 2. Nf3 *", "e2e4[e7e5+]", ""},
        {2, "1. e4 e5 (1... c5 2. Nf3) 2. Nf3 (2. Nc3 Nc6) Nc6 *", "e2e4[e7e5+ c7c5+]", ""},
        // A variation after the last move kept makes it go on, not the move
        // before the variation.
        {2, "1. e4 e5 2. Nf3 (2. Nc3) *", "e2e4[e7e5+]", ""},
        {3, "1. e4 e5 (1... c5) *", "e2e4[e7e5 c7c5]", ""},
        {1, "1. e4 e5 2. Ke3 *", "e2e4+",
         "Warning: Line 1: Invalid move: 2. \"Ke3\" -- game truncated"},
        // Cut at its first move past the plies kept: the game did not go on.
        {1, "1. e4 Ke7 2. d4 *", "e2e4",
         "Warning: Line 1: Invalid move: 1... \"Ke7\" -- game truncated"},
        {0, "1. e4 e5 *", "", ""},
        {2, "1. e4 e5 (1... c5 2. Nf3 (", "e2e4[e7e5 c7c5+]",
         "Error: Line 1: Missing ')' after variation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto results = ReadAll(c.text, true, c.plies);
        ASSERT_GE(results.size(), 1u);
        EXPECT_EQ(results[0].tree, c.tree);
        EXPECT_EQ(results[0].message, c.message);
        // The same messages as a reader that keeps every move.
        EXPECT_EQ(ReadAll(c.text)[0].message, c.message);
    }
}

}  // namespace
}  // namespace pgn
