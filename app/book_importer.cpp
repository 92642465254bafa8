#include "app/book_importer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pgn/char_source.h"
#include "pgn/pgn_reader.h"
#include "platform/file.h"
#include "platform/text.h"

namespace app {

bool BookImporter::Open(const std::string& path) { return book_.OpenBook(path, true); }

bool BookImporter::ImportPgnFile(const std::string& path, book::SideMask sides, int depth,
                                 bool countIt, std::string& messages, ProgressObserver* observer) {
    if (!book_.IsOpen()) {
        messages = "Book file not open\n";
        return false;
    }
    platform::File file;
    if (!file.Open(path, platform::File::Mode::ReadOnly)) {
        messages = "Failed to open PGN book file: " + path + "\n";
        return false;
    }

    const std::size_t before = messages.size();
    pgn::FileCharSource source(&file);
    pgn::PgnReader reader(source);
    const std::int64_t length = file.Length();
    int games = 0;
    for (;;) {
        // One game in memory at a time: each is merged before the next is read.
        pgn::PgnGame game;
        std::string gameMessage;
        const bool gameRead = reader.ReadGame(game, gameMessage);
        if (!gameMessage.empty()) {
            messages += gameMessage;
            messages += '\n';
        }
        if (!gameRead) break;
        if (!MergeGame(game, book_, sides, depth, countIt)) {
            messages += "Error: Failed to add game tree to file\n";
            break;
        }
        ++games;
        if (observer != nullptr && games % 10 == 0) {
            // A pipe has no length; its progress is unknown, not a division by 0.
            const std::int64_t position = file.Position();
            const double percent =
                length > 0 && position >= 0 ? static_cast<double>(position) * 100.0 / length : 0.0;
            observer->ReportProgress(percent, platform::Format("%1.1f%% (%d)", percent, games));
        }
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
