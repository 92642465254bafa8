/*
 * Tests the tags of a game and the tree of its moves. The first two tests check lookups: tag names
 * in any letter case, and children found by their whole move code. The last two exercise memory:
 * many trees built from reused nodes and child lists, then one line so deep that freeing it must
 * not recurse. They go through public methods, so the caches show only by their effects.
 */
#include "pgn/pgn_game.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace pgn {
namespace {

TEST(PgnGame, KeepsTheFenAndVariantTagsInAnyCaseAndNoOther) {
    PgnGame game;
    game.SetTag("fEn", "8/8/8/8/8/8/8/K1k5 w - - 0 1");
    game.SetTag("variant", "Atomic");
    game.SetTag("Event", "first");
    game.SetTag("WhiteElo", "2700");
    for (const char* name : {"FEN", "fen", "Fen"}) {
        EXPECT_EQ(game.GetTag(name), "8/8/8/8/8/8/8/K1k5 w - - 0 1") << name;
    }
    EXPECT_EQ(game.GetTag("VARIANT"), "Atomic");
    EXPECT_TRUE(game.OfAnotherVariant());
    // FENs and Variants begin like the kept names, so a match by prefix would return a value for
    // them.
    for (const char* name : {"Event", "WhiteElo", "FENs", "Variants", ""}) {
        EXPECT_EQ(game.GetTag(name), "") << name;
    }
    // A value is kept up to its first kMaxTagValue bytes.
    game.SetTag("FEN", std::string(PgnGame::kMaxTagValue + 10, 'x'));
    EXPECT_EQ(game.GetTag("FEN"), std::string(PgnGame::kMaxTagValue, 'x'));
    game.SetStartLine(7);
    game.Clear();
    EXPECT_EQ(game.GetTag("FEN"), "");
    EXPECT_EQ(game.GetTag("Variant"), "");
    EXPECT_FALSE(game.OfAnotherVariant());
    EXPECT_EQ(game.StartLine(), 0);
}

TEST(GameNode, KeepsChildrenInTheOrderAppendedAndFindsThemByWholeMove) {
    GameNode root;
    EXPECT_EQ(root.GetMove(), 0u);
    const chess::Move e4 = chess::MakeMoveCode(12, 28, chess::kPawn);
    const chess::Move d4 = chess::MakeMoveCode(11, 27, chess::kPawn);
    // FindChildNode compares the complete code, so one differing bit makes another move even when
    // both squares agree.
    const chess::Move e4Other = e4 | (1u << 13);  // same squares, not the same code
    GameNode* first = root.AppendChild(std::make_unique<GameNode>(e4));
    GameNode* second = root.AppendChild(std::make_unique<GameNode>(d4));
    EXPECT_EQ(root.FindChildNode(e4), first);
    EXPECT_EQ(root.FindChildNode(d4), second);
    EXPECT_EQ(root.FindChildNode(e4Other), nullptr);
    ASSERT_EQ(root.ChildCount(), 2u);
    EXPECT_EQ(root.Children()[0]->GetMove(), e4);
    EXPECT_EQ(root.Children()[1]->GetMove(), d4);
    EXPECT_EQ(first->ChildCount(), 0u);
}

TEST(GameNode, TreesBuiltAfterOthersWereFreedHoldExactlyTheirOwnChildren) {
    // Freed nodes and child lists are reused by the next trees: each new tree
    // must hold its own children, in order, and nothing left from earlier ones.
    std::mt19937 random(8);
    for (int round = 0; round < 200; ++round) {
        auto game = std::make_unique<PgnGame>();
        std::vector<std::pair<GameNode*, std::vector<chess::Move>>> expected;
        // A stack of nodes still to be given children. The raw pointers stay good while child
        // lists grow, because a list holds unique_ptrs and only those move.
        std::vector<GameNode*> open{&game->Root()};
        chess::Move next = 1;
        while (!open.empty() && next < 400) {
            GameNode* node = open.back();
            open.pop_back();
            // This gives 0 to 11 children. A list whose capacity passes 8 goes back to the heap
            // instead of being kept, so both ways are exercised.
            const int fanOut = static_cast<int>(random() % 12);  // beyond the kept lists' size
            std::vector<chess::Move> moves;
            for (int i = 0; i < fanOut; ++i) {
                moves.push_back(next);
                open.push_back(node->AppendChild(std::make_unique<GameNode>(next++)));
            }
            expected.emplace_back(node, moves);
        }
        for (const auto& [node, moves] : expected) {
            ASSERT_EQ(node->ChildCount(), moves.size()) << round;
            for (std::size_t i = 0; i < moves.size(); ++i) {
                EXPECT_EQ(node->Children()[i]->GetMove(), moves[i]) << round;
                EXPECT_EQ(node->FindChildNode(moves[i]), node->Children()[i].get()) << round;
            }
        }
        // These never got a child; one found here would be left over from a freed node.
        for (GameNode* node : open) EXPECT_EQ(node->ChildCount(), 0u) << round;
    }
}

TEST(GameNode, DestroysAVeryLongLineAndAWideTreeWithoutRecursing) {
    // Deep enough that one destructor frame per move would overflow the stack.
    auto game = std::make_unique<PgnGame>();
    GameNode* node = &game->Root();
    // The side lines start at i = 0, 1000, 2000 and so on, which makes 1000 of them and 1,003,000
    // nodes below the root.
    for (int i = 0; i < 1000000; ++i) {
        node = node->AppendChild(std::make_unique<GameNode>(static_cast<chess::Move>(i + 1)));
        if (i % 1000 == 0) {
            // A side line of three moves every thousand plies.
            GameNode* side = node->AppendChild(std::make_unique<GameNode>(7u));
            side = side->AppendChild(std::make_unique<GameNode>(8u));
            side->AppendChild(std::make_unique<GameNode>(9u));
        }
    }
    // The test is this call: a stack overflow would end the program here.
    game.reset();
    SUCCEED();
}

}  // namespace
}  // namespace pgn
