#include "app/book_importer.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "app/pgn_input.h"
#include "pgn/char_source.h"
#include "pgn/pgn_reader.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace app {

namespace {

// A game's moves as the merge needs them, written out in the order of the
// merge walk: each move, then (when it continues and the depth reaches that
// far) its continuations, before its next sibling.
struct FlatMove {
    chess::Move move;
    std::uint32_t childCount;  // in the game, whether written out or not
};

// One game as the reading thread hands it over: its moves (a range of the
// batch's moves), its message, whether the file ends with it (it is then not
// merged), and the file position right after it was read (progress reports).
struct FlatGame {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::uint32_t rootChildren = 0;
    std::string message;
    bool last = false;
    std::int64_t position = -1;  // taken for every tenth game only
};

// Games in the order read; the moves of all of them in one array, so that a
// batch costs no allocation per move, nor per game once its room is grown.
struct Batch {
    std::vector<FlatMove> moves;
    std::vector<FlatGame> games;
    void Clear() {
        moves.clear();
        games.clear();
    }
};

// A node of the tree being written out, and its next child to write.
struct FlattenLevel {
    const pgn::GameNode* node;
    int depth;
    std::size_t next;
};

// Writes out the continuations of `node` that a merge `depth` plies deep uses.
// `stack` is working room only, kept by the caller from game to game.
void FlattenTree(const pgn::GameNode& node, int depth, std::vector<FlatMove>& moves,
                 std::vector<FlattenLevel>& stack) {
    if (depth <= 0) return;
    stack.clear();
    stack.push_back({&node, depth, 0});
    while (!stack.empty()) {
        FlattenLevel& level = stack.back();
        const auto& children = level.node->Children();
        if (level.next == children.size()) {
            stack.pop_back();
            continue;
        }
        const pgn::GameNode& child = *children[level.next++];
        const auto childCount = static_cast<std::uint32_t>(child.ChildCount());
        moves.push_back({child.GetMove(), childCount});
        const int childDepth = level.depth - 1;
        if (childCount > 0 && childDepth > 0) stack.push_back({&child, childDepth, 0});
    }
}

// Merges a game written out by FlattenTree with the same depth: the same
// calls on the book, in the same order, as MergeTree on the game's tree.
bool MergeFlatGame(const FlatMove* moves, std::uint32_t rootChildren, book::OpeningBook& book,
                   book::SideMask sides, int depth, bool countIt) {
    struct Level {
        book::NodeId bookNode;
        int depth;
        std::uint32_t left;  // continuations still to merge
    };
    if (depth <= 0) return true;
    std::vector<Level> stack;
    stack.push_back({0, depth, rootChildren});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.left == 0) {
            stack.pop_back();
            continue;
        }
        --level.left;
        const FlatMove flat = *moves++;
        if (flat.childCount == 0) {
            if (!book.AddEdge(level.bookNode, flat.move, sides, 0, countIt)) return false;
            continue;
        }
        book::NodeId childNode = book.FindChild(level.bookNode, flat.move);
        if (childNode <= 0) {
            childNode = book.NewNode();
            if (childNode < 0) return false;
        }
        if (!book.AddEdge(level.bookNode, flat.move, sides, childNode, countIt)) return false;
        const int childDepth = level.depth - 1;
        if (childDepth > 0) stack.push_back({childNode, childDepth, flat.childCount});
    }
    return true;
}

// The reader's part of one game: reads it, says whether the file ends with
// it and, for compressed input, what a read failure means.
struct ReadOutcome {
    bool last;
    std::int64_t position;
};

ReadOutcome ReadNextGame(pgn::PgnReader& reader, PgnInput& input, pgn::PgnGame& game,
                         std::string& message, int& gamesRead) {
    const bool gameRead = reader.ReadGame(game, message);
    // A failed read ends the file; the reader has said so and left out the
    // game it cut short. For a compressed file, say what it means.
    pgn::CharSource& source = input.Source();
    const bool readFailed = source.Failed();
    if (readFailed && input.IsCompressed()) {
        message = platform::Format("Error: Line %d: Corrupt compressed data", source.Line());
    }
    ReadOutcome outcome{!gameRead || readFailed, -1};
    // Each game read is merged in turn until one fails, so the tenth game read
    // is the tenth merged: the one that the progress is reported after.
    if (!outcome.last && ++gamesRead % 10 == 0) outcome.position = input.Position();
    return outcome;
}

// Hands batches of games from the reading thread to the merging one, in
// order: one hand-over per game would cost more than reading a short game.
// It holds a few batches at most, so memory does not grow with the file;
// merged batches travel back to be filled again.
class GameQueue {
public:
    static constexpr std::size_t kBatchGames = 32;
    static constexpr std::size_t kCapacity = 4;  // batches

    // Waits for room and hands over `batch`; then gives an emptied batch
    // back in its place when there is one. False when the merge has stopped
    // and wants no more.
    bool Push(Batch& batch) {
        std::unique_lock<std::mutex> lock(mutex_);
        notFull_.wait(lock, [this] { return stopped_ || full_.size() < kCapacity; });
        if (stopped_) return false;
        full_.push_back(std::move(batch));
        notEmpty_.notify_one();
        if (empty_.empty()) {
            batch = Batch();
        } else {
            batch = std::move(empty_.back());
            empty_.pop_back();
        }
        return true;
    }

    // Gives back the batch just merged and waits for the next one. The
    // reader's last batch ends with a game marked last.
    void Pop(Batch& batch) {
        batch.Clear();
        std::unique_lock<std::mutex> lock(mutex_);
        empty_.push_back(std::move(batch));
        notEmpty_.wait(lock, [this] { return !full_.empty(); });
        batch = std::move(full_.front());
        full_.pop_front();
        notFull_.notify_one();
    }

    // Tells the reader to stop at its next hand-over.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        notFull_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable notFull_;
    std::condition_variable notEmpty_;
    std::deque<Batch> full_;
    std::vector<Batch> empty_;
    bool stopped_ = false;
};

}  // namespace

bool BookImporter::Open(const std::string& path) { return book_.OpenBook(path, true); }

bool BookImporter::ImportPgnFile(const std::string& path, book::SideMask sides, int depth,
                                 bool countIt, std::string& messages, ProgressObserver* observer) {
    if (!book_.IsOpen()) {
        messages = "Book file not open\n";
        return false;
    }
    PgnInput input;  // the file, decompressed on the way when its name says so
    if (!input.Open(path)) {
        messages = "Failed to open PGN book file: " + path + "\n";
        return false;
    }

    const std::size_t before = messages.size();
    pgn::PgnReader reader(input.Source());
    const std::int64_t length = input.Length();
    int games = 0;
    auto reportProgress = [&](std::int64_t position) {
        // A pipe has no length; its progress is unknown, not a division by 0.
        const double percent =
            length > 0 && position >= 0 ? static_cast<double>(position) * 100.0 / length : 0.0;
        observer->ReportProgress(percent, platform::Format("%1.1f%% (%d)", percent, games));
    };

    // With a second core, one thread reads the games (text, moves, trees)
    // while this one merges them into the book; only this thread touches the
    // book, only the reader the input. Without one, or when the thread cannot
    // start, this thread reads each game itself, just before merging it.
    GameQueue queue;
    auto readAll = [&reader, &input, &queue, depth] {
        int gamesRead = 0;
        Batch batch;
        // One game read into again and again: its nodes and tag texts are
        // reused, on the thread that made them.
        pgn::PgnGame game;
        std::vector<FlattenLevel> stack;
        for (;;) {
            bool last = false;
            while (!last && batch.games.size() < GameQueue::kBatchGames) {
                game.Clear();
                FlatGame flat;
                const ReadOutcome outcome =
                    ReadNextGame(reader, input, game, flat.message, gamesRead);
                last = outcome.last;
                flat.last = last;
                flat.position = outcome.position;
                flat.begin = batch.moves.size();
                flat.rootChildren = static_cast<std::uint32_t>(game.Root().ChildCount());
                if (!last) FlattenTree(game.Root(), depth, batch.moves, stack);
                flat.end = batch.moves.size();
                batch.games.push_back(std::move(flat));
            }
            if (!queue.Push(batch) || last) return;
        }
    };
    platform::Thread readerThread;
    const bool pipelined =
        useReaderThread_ && platform::Thread::ProcessorCount() > 1 && readerThread.Start(readAll);

    if (pipelined) {
        Batch batch;
        std::size_t next = 0;
        for (;;) {
            if (next == batch.games.size()) {
                queue.Pop(batch);
                next = 0;
            }
            const FlatGame& flat = batch.games[next++];
            if (!flat.message.empty()) {
                messages += flat.message;
                messages += '\n';
            }
            if (flat.last) break;
            if (!MergeFlatGame(batch.moves.data() + flat.begin, flat.rootChildren, book_, sides,
                               depth, countIt)) {
                messages += "Error: Failed to add game tree to file\n";
                break;
            }
            ++games;
            if (observer != nullptr && games % 10 == 0) reportProgress(flat.position);
        }
        // After the last game the reader has already returned; after a failed
        // merge it may be waiting for room, or still reading a batch.
        queue.Stop();
        readerThread.Join();
        return messages.size() == before;
    }

    int gamesRead = 0;
    for (;;) {
        // One game in memory at a time: each is merged before the next is read.
        pgn::PgnGame game;
        std::string gameMessage;
        const ReadOutcome outcome = ReadNextGame(reader, input, game, gameMessage, gamesRead);
        if (!gameMessage.empty()) {
            messages += gameMessage;
            messages += '\n';
        }
        if (outcome.last) break;
        if (!MergeGame(game, book_, sides, depth, countIt)) {
            messages += "Error: Failed to add game tree to file\n";
            break;
        }
        ++games;
        if (observer != nullptr && games % 10 == 0) reportProgress(outcome.position);
    }
    return messages.size() == before;
}

bool BookImporter::MergeGame(const pgn::PgnGame& game, book::OpeningBook& book,
                             book::SideMask sides, int depth, bool countIt) {
    return MergeTree(game.Root(), book, 0, sides, depth, countIt);
}

bool BookImporter::MergeTree(const pgn::GameNode& node, book::OpeningBook& book,
                             book::NodeId bookNode, book::SideMask sides, int depth, bool countIt) {
    // Depth-first, a move's whole subtree before its next sibling, so new
    // nodes get their ids in the same order as a recursive walk would give
    // them. The walk keeps its own stack: a game may run to any length.
    struct Level {
        const pgn::GameNode* node;
        book::NodeId bookNode;
        int depth;  // plies still to add below `node`; always above 0
        std::size_t next;
    };
    if (depth <= 0) return true;
    std::vector<Level> stack;
    stack.push_back({&node, bookNode, depth, 0});
    while (!stack.empty()) {
        Level& level = stack.back();
        const auto& children = level.node->Children();
        if (level.next == children.size()) {
            stack.pop_back();
            continue;
        }
        const pgn::GameNode& child = *children[level.next++];
        const chess::Move move = child.GetMove();
        if (child.ChildCount() == 0) {
            // The move ends its line: an edge without a child node.
            if (!book.AddEdge(level.bookNode, move, sides, 0, countIt)) return false;
            continue;
        }
        book::NodeId childNode = book.FindChild(level.bookNode, move);
        if (childNode <= 0) {
            childNode = book.NewNode();
            if (childNode < 0) return false;
        }
        if (!book.AddEdge(level.bookNode, move, sides, childNode, countIt)) return false;
        // `level` is not used after this push, which may move the stack.
        const int childDepth = level.depth - 1;
        if (childDepth > 0) stack.push_back({&child, childNode, childDepth, 0});
    }
    return true;
}

}  // namespace app
