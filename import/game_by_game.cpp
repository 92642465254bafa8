#include "import/game_by_game.h"

#include <utility>

#include "pgn/char_source.h"
#include "pgn/pgn_reader.h"
#include "platform/text.h"

namespace app {

std::uint32_t FlattenTree(const pgn::GameNode& node, int depth, std::vector<FlatMove>& moves,
                          std::vector<FlattenLevel>& stack) {
    if (depth <= 0) return 0;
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
        const int childDepth = level.depth - 1;
        const bool written = childDepth > 0 && child.ChildCount() > 0;
        moves.push_back({child.GetMove(),
                         written ? static_cast<std::uint32_t>(child.ChildCount()) : 0u,
                         child.GoesOn()});
        if (written) stack.push_back({&child, childDepth, 0});
    }
    return static_cast<std::uint32_t>(node.ChildCount());
}

bool ReadGameOfFile(pgn::PgnReader& reader, const pgn::CharSource& source, bool compressed,
                    pgn::PgnGame& game, std::string& message) {
    const bool gameRead = reader.ReadGame(game, message);
    // A failed read ends the file; the reader has said so and left out the
    // game it cut short. For a compressed file, say what it means.
    const bool readFailed = source.Failed();
    if (readFailed && compressed) {
        message = platform::Format("Error: Line %lld: Corrupt compressed data",
                                   static_cast<long long>(source.Line()));
    }
    if (!gameRead || readFailed) return false;
    // A game of other rules (crazyhouse, atomic, ...) belongs in no book of
    // chess, even as far as its moves are legal in chess: it was read and
    // checked, with the messages of any game, and is taken without moves.
    // This warning stands for the set-up one too (a Chess960 game has a FEN).
    if (game.OfAnotherVariant()) {
        if (!message.empty()) message += '\n';
        message += platform::Format("Warning: Line %lld: Game of variant \"",
                                    static_cast<long long>(game.StartLine())) +
                   game.GetTag("Variant") + "\" not added";
        game.Clear();
        return true;
    }
    // A refused game (its error in `message`) adds nothing either.
    if (reader.LastGameRefused()) {
        game.Clear();
        return true;
    }
    // The book's root is the initial position: the moves of a game set up
    // elsewhere are not legal there. The game was read and checked; it is
    // taken without moves, so that it adds nothing.
    if (game.SetUpLine() > 0) {
        if (!message.empty()) message += '\n';
        message += platform::Format("Warning: Line %lld: Game from a set-up position not added",
                                    static_cast<long long>(game.SetUpLine()));
        game.Clear();
    }
    return true;
}

GameByGame::GameByGame(pgn::CharSource& source, bool compressed, int depth)
    : source_(source), reader_(source), compressed_(compressed), depth_(depth) {
    reader_.KeepPlies(depth);
}

GameOfFile GameByGame::Next() {
    game_.Clear();
    moves_.clear();
    GameOfFile read;
    read.gameRead = ReadGameOfFile(reader_, source_, compressed_, game_, message_);
    read.inputFailed = !read.gameRead && source_.Failed();
    if (read.gameRead) read.rootChildren = FlattenTree(game_.Root(), depth_, moves_, stack_);
    read.message = message_;
    read.cutShort = read.gameRead && reader_.LastGameCutShort();
    read.moves = moves_.data();
    read.line = source_.Line();
    return read;
}

bool GameByGame::LastGameEndedAtResult() const { return reader_.LastGameEndedAtResult(); }

}  // namespace app
