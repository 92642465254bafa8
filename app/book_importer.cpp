#include "app/book_importer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "app/import_pipeline.h"
#include "app/pgn_input.h"
#include "pgn/char_source.h"
#include "pgn/pgn_reader.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace app {

namespace {

// A book node whose continuations are being merged.
struct MergeLevel {
    book::NodeId bookNode;
    int depth;
    std::uint32_t left;  // continuations still to merge
};

// Merges a game written out by FlattenTree with the same depth: the same
// calls on the book, in the same order, as MergeTree on the game's tree.
// `stack` is working room only, kept by the caller from game to game.
bool MergeFlatGame(const FlatMove* moves, std::uint32_t rootChildren, book::OpeningBook& book,
                   book::SideMask sides, int depth, bool countIt, std::vector<MergeLevel>& stack) {
    if (depth <= 0) return true;
    stack.clear();
    stack.push_back({0, depth, rootChildren});
    while (!stack.empty()) {
        MergeLevel& level = stack.back();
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
        const book::NodeId childNode =
            book.AddEdgeWithChild(level.bookNode, flat.move, sides, countIt);
        if (childNode < 0) return false;
        const int childDepth = level.depth - 1;
        if (childDepth > 0) stack.push_back({childNode, childDepth, flat.childCount});
    }
    return true;
}

// Merges the games that the reading threads hand over, in order.
class MergeSink : public GameSink {
public:
    MergeSink(book::OpeningBook& book, book::SideMask sides, int depth, bool countIt,
              std::string& messages, std::function<void(std::int64_t, std::int64_t)> report)
        : book_(book),
          sides_(sides),
          depth_(depth),
          countIt_(countIt),
          messages_(messages),
          report_(std::move(report)) {}

    bool Take(const std::string& message, bool last, const FlatMove* moves,
              std::uint32_t rootChildren, std::int64_t position) override {
        if (!message.empty()) {
            messages_ += message;
            messages_ += '\n';
        }
        if (last) return false;
        if (!MergeFlatGame(moves, rootChildren, book_, sides_, depth_, countIt_, stack_)) {
            messages_ += "Error: Failed to add game tree to file\n";
            return false;
        }
        ++games_;
        if (report_ && games_ % 10 == 0) report_(games_, position);
        return true;
    }

private:
    book::OpeningBook& book_;
    book::SideMask sides_;
    int depth_;
    bool countIt_;
    std::string& messages_;
    std::function<void(std::int64_t, std::int64_t)> report_;
    std::vector<MergeLevel> stack_;
    std::int64_t games_ = 0;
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
        messages = "Failed to open PGN book file: " + path + ": " + input.OpenError() + "\n";
        return false;
    }

    const std::size_t before = messages.size();
    const std::int64_t length = input.Length();
    // After every tenth game merged: the bytes read by then.
    std::function<void(std::int64_t, std::int64_t)> reportProgress;
    if (observer != nullptr) {
        reportProgress = [observer, length](std::int64_t games, std::int64_t position) {
            // A pipe has no length; its progress is unknown, not a division by 0.
            const double percent =
                length > 0 && position >= 0 ? static_cast<double>(position) * 100.0 / length : 0.0;
            observer->ReportProgress(percent, platform::Format("%1.1f%% (%lld)", percent,
                                                               static_cast<long long>(games)));
        };
    }

    // With a second core, other threads read the games (text, moves, trees)
    // while this one merges them into the book; only this thread touches the
    // book, only the reading threads the input. Without one, or when no
    // thread can start, this thread reads each game itself, just before
    // merging it.
    const unsigned processors = platform::Thread::ProcessorCount();
    if (useReaderThread_ && processors > 1) {
        MergeSink sink(book_, sides, depth, countIt, messages, reportProgress);
        PipelineSettings settings;
        settings.depth = depth;
        // A worker per processor: the merge and the cutting leave room on
        // theirs, which a worker fills.
        settings.workers = std::min(processors, kMaxReadingThreads);
        if (chunkBytes_ > 0) settings.chunkBytes = chunkBytes_;
        if (ReadInParallel(input, settings, sink)) return messages.size() == before;
    }

    pgn::PgnReader reader(input.Source());
    std::int64_t games = 0;
    for (;;) {
        // One game in memory at a time: each is merged before the next is read.
        pgn::PgnGame game;
        std::string gameMessage;
        const bool last =
            ReadGameOfFile(reader, input.Source(), input.IsCompressed(), game, gameMessage);
        if (!gameMessage.empty()) {
            messages += gameMessage;
            messages += '\n';
        }
        if (last) break;
        if (!MergeGame(game, book_, sides, depth, countIt)) {
            messages += "Error: Failed to add game tree to file\n";
            break;
        }
        ++games;
        // Nothing is read while a game merges: the position is the one the
        // reader left right after the game.
        if (reportProgress && games % 10 == 0) reportProgress(games, input.Position());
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
        // FindChild, NewNode when it gives no child node, AddEdge with it.
        const book::NodeId childNode = book.AddEdgeWithChild(level.bookNode, move, sides, countIt);
        if (childNode < 0) return false;
        // `level` is not used after this push, which may move the stack.
        const int childDepth = level.depth - 1;
        if (childDepth > 0) stack.push_back({&child, childNode, childDepth, 0});
    }
    return true;
}

}  // namespace app
