#include "app/polyglot_import.h"

#include <algorithm>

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

// One position on the walk's path, at a book node.
struct Frame {
    chess::Position position;
    book::NodeId node = 0;
    chess::Move played = 0;  // the move that led here from the frame above
    std::vector<Candidate> moves;
    std::size_t next = 0;
};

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

    void Run() {
        if (settings_.depth <= 0) return;
        stack_.resize(1);
        Frame& root = stack_[0];
        root.position = chess::Position();
        root.node = 0;
        LegalMoves(root.position, root.moves);
        std::size_t depth = 1;  // frames in use
        while (depth > 0 && !result_.writeFailed) {
            // A frame for the moves below, made before any reference is
            // taken, since making it may move the others.
            if (depth == stack_.size()) stack_.emplace_back();
            Frame& frame = stack_[depth - 1];
            Frame& below = stack_[depth];
            if (frame.next == frame.moves.size()) {
                --depth;
                continue;
            }
            const Candidate candidate = frame.moves[frame.next++];
            // The moves below this one, when the walk goes on there.
            below.moves.clear();
            below.next = 0;
            if (static_cast<int>(depth) < settings_.depth) {
                below.position = frame.position;
                below.position.MakeMove(candidate.move);
                LegalMoves(below.position, below.moves);
            }
            const book::NodeId child = Merge(depth - 1, candidate, !below.moves.empty());
            if (child <= 0) continue;
            below.node = child;
            below.played = candidate.move;
            ++depth;
        }
    }

private:
    // The legal moves of the entries with the position's key, in the file's
    // order; each illegal entry is counted the first time it is met.
    void LegalMoves(const chess::Position& position, std::vector<Candidate>& moves) {
        moves.clear();
        const polyglot::KeyRange range =
            polyglot::FindKey(entries_, polyglot::PositionKey(position));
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

    // Merges the edge of the frame at `level` for `candidate`, with a child
    // node when `withChild`. The child's id (0 without one), or -1 when the
    // line is cut there.
    book::NodeId Merge(std::size_t level, const Candidate& candidate, bool withChild) {
        const Frame& frame = stack_[level];
        const auto count = static_cast<std::uint16_t>(std::min(candidate.weight, kMaxCount));
        const book::EdgeUpdate update =
            withChild ? book::EdgeUpdate::WithChild(candidate.move, settings_.sides,
                                                    settings_.countIt, count)
                      : book::EdgeUpdate::To(candidate.move, settings_.sides, 0, settings_.countIt,
                                             count);
        const book::NodeId merged = book_.MergeEdge(frame.node, update);
        if (merged < 0) return Failed(level, candidate.move);
        const book::NodeId child = withChild ? merged : 0;
        ++result_.edgesMerged;
        // At least every second a commit point; one that fails fails again
        // when the book is finished, which says why.
        (void)book_.CommitWhenDue(0);
        if (progress_ && result_.edgesMerged % kProgressEvery == 0) progress_(result_.edgesMerged);
        return child;
    }

    // Cuts the line after a refused merge, telling why; -1.
    book::NodeId Failed(std::size_t plies, chess::Move move) {
        using Failure = book::OpeningBook::Failure;
        switch (book_.LastFailure()) {
            case Failure::NodeFull:
                Cut(plies, move,
                    platform::Format("the node holds %d moves, no room for another",
                                     book::kMaxEdges));
                break;
            case Failure::SizeLimit:
                Cut(plies, move, "the book has reached its size limit of 2 GiB");
                break;
            case Failure::Damage:
            case Failure::Refused:
                Cut(plies, move, "the book is damaged there");
                ++result_.damage;
                break;
            case Failure::None:
            case Failure::Write:
                result_.writeFailed = true;
                break;
        }
        return -1;
    }

    // Tells that the line of the `plies` moves that led to the frame at that
    // level, then `move`, was cut there.
    void Cut(std::size_t plies, chess::Move move, const std::string& why) {
        ++result_.linesCut;
        // The moves from the root: stack_[1..plies] were played, then `move`.
        std::vector<chess::Move> line;
        for (std::size_t ply = 1; ply <= plies; ++ply) line.push_back(stack_[ply].played);
        line.push_back(move);
        cut_(chess::LineToText(line) + " not added: " + why);
    }

    const std::vector<polyglot::Entry>& entries_;
    book::OpeningBook& book_;
    const ImportSettings& settings_;
    ImportResult& result_;
    const std::function<void(const std::string&)>& cut_;
    const std::function<void(long long)>& progress_;
    std::vector<bool> illegalSeen_;
    // Frames are kept when the walk goes up, so their vectors keep their room.
    std::vector<Frame> stack_;
};

}  // namespace

void ImportPolyglot(const std::vector<polyglot::Entry>& entries, book::OpeningBook& book,
                    const ImportSettings& settings, ImportResult& result,
                    const std::function<void(const std::string&)>& cut,
                    const std::function<void(long long)>& progress) {
    result = ImportResult{};
    Walk walk(entries, book, settings, result, cut, progress);
    walk.Run();
}

}  // namespace app
