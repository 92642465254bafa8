#include "polyglot_tool/polyglot_import.h"

#include <algorithm>
#include <unordered_set>

#include "chess/position.h"
#include "chess/san_text.h"
#include "platform/text.h"

namespace app {

namespace {

constexpr std::uint32_t kMaxCount = 65535;
constexpr long long kProgressEvery = 4096;  // edges

// A legal move of a position with the weights of its entries.
struct Candidate {
    chess::Move move;
    std::uint32_t weight;
};

// What the two walks share: the entries of a position, the merge of one
// edge, and what a refused merge means.
class Walk {
public:
    Walk(const std::vector<polyglot::Entry>& entries, book::OpeningBook& book,
         const ImportSettings& settings, ImportResult& result,
         const std::function<void(const std::string&)>& cut,
         const std::function<void(long long)>& progress)
        : entries_(entries),
          book_(book),
          settings_(settings),
          result_(result),
          cut_(cut),
          progress_(progress),
          illegalSeen_(entries.size(), false) {}

    void ByPositions();
    void ByLines();

private:
    bool Stopped() const { return result_.writeFailed || result_.sizeLimit; }

    // The legal moves of the entries with the position's key, in the file's
    // order; each illegal entry is counted the first time it is met.
    void LegalMoves(const chess::Position& position, std::vector<Candidate>& moves) {
        LegalMoves(position, polyglot::PositionKey(position), moves);
    }
    // The same, with the position's key known.
    void LegalMoves(const chess::Position& position, std::uint64_t key,
                    std::vector<Candidate>& moves) {
        moves.clear();
        const polyglot::KeyRange range = polyglot::FindKey(entries_, key);
        for (std::size_t i = range.first; i < range.last; ++i) {
            chess::Move move = 0;
            if (!polyglot::DecodeMove(position, entries_[i].move, move)) {
                if (!illegalSeen_[i]) {
                    illegalSeen_[i] = true;
                    ++result_.illegalEntries;
                }
                continue;
            }
            auto same = std::find_if(moves.begin(), moves.end(),
                                     [move](const Candidate& c) { return c.move == move; });
            if (same != moves.end()) {
                same->weight += entries_[i].weight;
            } else {
                moves.push_back(Candidate{move, entries_[i].weight});
            }
        }
    }

    // Merges `candidate` as an edge of `node`, with a child node when
    // `withChild`. The child's id (0 without one), or -1 when the line is cut
    // there: `line` (the moves that led to `node`) names it.
    book::NodeId Merge(book::NodeId node, const Candidate& candidate, bool withChild,
                       const std::function<std::vector<chess::Move>()>& line) {
        const auto count = static_cast<std::uint16_t>(std::min(candidate.weight, kMaxCount));
        const book::EdgeUpdate update =
            withChild ? book::EdgeUpdate::WithChild(candidate.move, settings_.sides,
                                                    settings_.countIt, count)
                      : book::EdgeUpdate::To(candidate.move, settings_.sides, 0, settings_.countIt,
                                             count);
        const book::NodeId merged = book_.MergeEdge(node, update);
        if (merged < 0) return Failed(line, candidate.move);
        const book::NodeId child = withChild ? merged : 0;
        ++result_.edgesMerged;
        // At least every second a commit point; one that fails fails again
        // when the book is finished, which says why.
        (void)book_.CommitWhenDue(0);
        if (progress_ && result_.edgesMerged % kProgressEvery == 0) progress_(result_.edgesMerged);
        return child;
    }

    // Cuts the line after a refused merge, telling why; -1.
    book::NodeId Failed(const std::function<std::vector<chess::Move>()>& line, chess::Move move) {
        using Failure = book::OpeningBook::Failure;
        switch (book_.LastFailure()) {
            case Failure::NodeFull:
                Cut(line, move,
                    platform::Format("the node holds %d moves, no room for another",
                                     book::kMaxEdges));
                break;
            case Failure::SizeLimit:
                Cut(line, move, "the book has reached its size limit of 2 GiB");
                result_.sizeLimit = true;
                break;
            case Failure::Damage:
            case Failure::Refused:
                Cut(line, move, "the book is damaged there");
                ++result_.damage;
                break;
            case Failure::None:
            case Failure::Write:
                result_.writeFailed = true;
                result_.writeError = book_.LastWriteError();
                break;
        }
        return -1;
    }

    void Cut(const std::function<std::vector<chess::Move>()>& line, chess::Move move,
             const std::string& why) {
        ++result_.linesCut;
        std::vector<chess::Move> moves = line();
        moves.push_back(move);
        cut_(chess::LineToText(moves) + " not added: " + why);
    }

    const std::vector<polyglot::Entry>& entries_;
    book::OpeningBook& book_;
    const ImportSettings& settings_;
    ImportResult& result_;
    const std::function<void(const std::string&)>& cut_;
    const std::function<void(long long)>& progress_;
    std::vector<bool> illegalSeen_;
};

void Walk::ByPositions() {
    // Every position given a node, with the move that first reached it (for
    // naming a line); 0 is the initial position.
    struct Placed {
        std::size_t parent;
        chess::Move move;
    };
    std::vector<Placed> placed(1, Placed{0, 0});
    // The keys of those positions: a move to one of them ends its line.
    std::unordered_set<std::uint64_t> placedKeys;
    const chess::Position initial;
    placedKeys.insert(polyglot::PositionKey(initial));
    // A ring: the positions first reached at one ply, in the order reached,
    // with their moves (decoded once, when the position was reached).
    struct Item {
        chess::Position position;
        book::NodeId node;
        std::size_t placed;
        std::vector<Candidate> moves;
    };
    std::vector<Item> ring(1, Item{initial, 0, 0, {}});
    LegalMoves(initial, ring[0].moves);
    std::vector<Item> next;
    std::vector<Candidate> below;
    for (int ply = 0; ply < settings_.depth && !ring.empty() && !Stopped(); ++ply) {
        const bool childrenAllowed = ply + 1 < settings_.depth;
        for (Item& item : ring) {
            if (Stopped()) break;
            const auto line = [&placed, at = item.placed] {
                std::vector<chess::Move> played;
                for (std::size_t i = at; i != 0; i = placed[i].parent) {
                    played.push_back(placed[i].move);
                }
                std::reverse(played.begin(), played.end());
                return played;
            };
            for (const Candidate& candidate : item.moves) {
                chess::Position after = item.position;
                after.MakeMove(candidate.move);
                const std::uint64_t key = polyglot::PositionKey(after);
                bool withChild = false;
                if (childrenAllowed && placedKeys.count(key) == 0) {
                    LegalMoves(after, key, below);
                    withChild = !below.empty();
                }
                const book::NodeId child = Merge(item.node, candidate, withChild, line);
                if (Stopped()) break;
                if (child <= 0 || !withChild) continue;
                placedKeys.insert(key);
                placed.push_back(Placed{item.placed, candidate.move});
                next.push_back(Item{after, child, placed.size() - 1, std::move(below)});
                below = {};
            }
            item.moves = {};  // expanded: its room goes
        }
        ring.swap(next);
        next.clear();
    }
}

void Walk::ByLines() {
    // Ring by ring: for ring r, a depth-first walk along the lines merged
    // so far (the book's child nodes) to ply r, where the moves are merged.
    struct Frame {
        chess::Position position;
        std::uint64_t key = 0;
        book::NodeId node = 0;
        chess::Move played = 0;  // the move that led here from the frame above
        std::vector<Candidate> moves;
        std::size_t next = 0;
    };
    // Frames are kept when the walk goes up, so their vectors keep their room.
    std::vector<Frame> stack(1);
    std::vector<Candidate> below;
    for (int ring = 0; ring < settings_.depth && !Stopped(); ++ring) {
        bool reached = false;  // some line reaches the ring
        Frame& root = stack[0];
        root.position = chess::Position();
        root.key = polyglot::PositionKey(root.position);
        root.node = 0;
        root.next = 0;
        LegalMoves(root.position, root.moves);
        std::size_t depth = 1;  // frames in use
        const auto line = [&stack, &depth] {
            std::vector<chess::Move> played;
            for (std::size_t ply = 1; ply < depth; ++ply) played.push_back(stack[ply].played);
            return played;
        };
        while (depth > 0 && !Stopped()) {
            if (depth == stack.size()) stack.emplace_back();
            Frame& frame = stack[depth - 1];
            const int ply = static_cast<int>(depth) - 1;
            if (frame.next == frame.moves.size()) {
                --depth;
                continue;
            }
            const Candidate candidate = frame.moves[frame.next++];
            // Whether the edge has a child node: within the depth, not back
            // to a position of its own line, and with moves there.
            chess::Position after = frame.position;
            after.MakeMove(candidate.move);
            const std::uint64_t key = polyglot::PositionKey(after);
            bool withChild = ply + 1 < settings_.depth;
            for (std::size_t i = 0; withChild && i < depth; ++i) {
                if (stack[i].key == key) withChild = false;
            }
            if (withChild) {
                LegalMoves(after, key, below);
                withChild = !below.empty();
            }
            if (ply == ring) {
                reached = true;
                Merge(frame.node, candidate, withChild, line);
                continue;
            }
            if (!withChild) continue;
            // A line cut before (a full node, damage) has no child to go on to.
            const book::NodeId child = book_.FindChild(frame.node, candidate.move);
            if (child <= 0) continue;
            Frame& next = stack[depth];
            next.position = after;
            next.key = key;
            next.node = child;
            next.played = candidate.move;
            next.moves.swap(below);
            next.next = 0;
            ++depth;
        }
        if (!reached) break;
    }
}

}  // namespace

void ImportPolyglot(const std::vector<polyglot::Entry>& entries, book::OpeningBook& book,
                    const ImportSettings& settings, ImportResult& result,
                    const std::function<void(const std::string&)>& cut,
                    const std::function<void(long long)>& progress) {
    result = ImportResult{};
    Walk walk(entries, book, settings, result, cut, progress);
    if (settings.allLines) {
        walk.ByLines();
    } else {
        walk.ByPositions();
    }
}

}  // namespace app
