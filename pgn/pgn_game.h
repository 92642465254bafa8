#pragma once
// One game as read: its tags and the tree of its moves, main line and
// variations in one tree.
//
// Thread rules: a game and its nodes are one thread's at a time. Each
// thread keeps its own cache of freed nodes, so nodes need no lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chess/move.h"

namespace pgn {

// A position reached by a move; its children are the moves played from it,
// in the order the text first gave them, no two with the same move.
class GameNode {
public:
    GameNode() = default;
    explicit GameNode(chess::Move move) : move_(move) {}
    // Destroys the whole subtree without recursing once per move.
    ~GameNode();
    GameNode(const GameNode&) = delete;
    GameNode& operator=(const GameNode&) = delete;

    // Trees are built and freed move by move, game after game: nodes come
    // from a small cache of the nodes the same thread freed before.
    static void* operator new(std::size_t size);
    static void operator delete(void* node, std::size_t size);

    chess::Move GetMove() const { return move_; }
    // The first child with that move, or nullptr.
    GameNode* FindChildNode(chess::Move move) const;
    // Appends a child; the caller has made sure no child has its move.
    GameNode* AppendChild(std::unique_ptr<GameNode> child);
    const std::vector<std::unique_ptr<GameNode>>& Children() const { return children_; }
    std::size_t ChildCount() const { return children_.size(); }
    // Whether the game went on after this move: it has children, or moves
    // were played after it that the tree does not keep (past its depth).
    bool GoesOn() const { return goesOn_ || !children_.empty(); }
    // Records a move played after this one that the tree does not keep.
    void SetGoesOn() { goesOn_ = true; }

private:
    friend class PgnGame;
    // Frees every node below this one, without recursing, and forgets that
    // the game went on; the child list is left empty, its buffer kept for the
    // next children.
    void FreeSubtree();

    std::vector<std::unique_ptr<GameNode>> children_;
    chess::Move move_ = 0;
    bool goesOn_ = false;
};

class PgnGame {
public:
    PgnGame() = default;
    PgnGame(const PgnGame&) = delete;
    PgnGame& operator=(const PgnGame&) = delete;

    // The game keeps the tags that have a use: the FEN tag, which sets up the
    // start position, and the Variant tag, which tells the game's rules, each
    // value up to kMaxTagValue bytes. Tag names match without regard to case;
    // SetTag passes over a tag not kept, and GetTag gives "" for it.
    static bool KeepsTag(std::string_view name);
    void SetTag(std::string_view name, std::string_view value);
    std::string GetTag(std::string_view name) const;
    static constexpr std::size_t kMaxTagValue = 4096;
    // Makes this an empty game, with no tags and no moves, for the next game
    // read into it.
    void Clear();
    GameNode& Root() { return root_; }
    const GameNode& Root() const { return root_; }

    // A game whose FEN sets up a position other than the initial one (move
    // counters aside): the line its start position was set up on; 0 for a
    // game from the initial position.
    std::int64_t SetUpLine() const { return setUpLine_; }
    void SetSetUpLine(std::int64_t line) { setUpLine_ = line; }
    // The line its start position was set up on (standard or not); 0 before
    // the reader got there.
    std::int64_t StartLine() const { return startLine_; }
    void SetStartLine(std::int64_t line) { startLine_ = line; }

    // True when the Variant tag names rules other than those of chess: it is
    // there, not empty, and none of "Standard", "Chess", "Normal" and "From
    // Position" (a set-up game of chess), in any letter case.
    bool OfAnotherVariant() const;

private:
    std::string fen_;
    std::string variant_;
    GameNode root_;
    std::int64_t setUpLine_ = 0;
    std::int64_t startLine_ = 0;
};

}  // namespace pgn
