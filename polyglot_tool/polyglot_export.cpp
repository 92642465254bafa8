#include "polyglot_tool/polyglot_export.h"

#include <algorithm>

namespace app {

namespace {

constexpr std::uint64_t kMaxWeight = 65535;

// One (position, move) with the counts summed so far.
struct Sum {
    std::uint64_t key;
    polyglot::MoveCode move;
    std::uint64_t count;
};

// Sorts by key and move and adds up the counts of equal pairs, in place.
void Merge(std::vector<Sum>& sums) {
    std::sort(sums.begin(), sums.end(), [](const Sum& a, const Sum& b) {
        return a.key != b.key ? a.key < b.key : a.move < b.move;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < sums.size(); ++i) {
        if (kept > 0 && sums[kept - 1].key == sums[i].key && sums[kept - 1].move == sums[i].move) {
            sums[kept - 1].count += sums[i].count;
        } else {
            sums[kept++] = sums[i];
        }
    }
    sums.resize(kept);
}

}  // namespace

void ExportBook(book::OpeningBook& book, const ExportSettings& settings, ExportResult& result,
                const std::function<void(double)>& progress) {
    result = ExportResult{};
    std::vector<Sum> sums;
    // Transpositions repeat pairs: the list is merged whenever it has doubled
    // since the last merge, so it holds at most twice the distinct pairs.
    std::size_t mergeAt = 1 << 20;
    book::NodeId keyNode = -1;
    std::uint64_t key = 0;
    const bool white = settings.toMove == ExportSettings::ToMove::White;
    EdgeWeigher weigher(book);
    auto visit = [&](const LineEdge& edge) {
        if ((edge.sides & settings.sides) == 0) return false;
        if (settings.maxPly > 0 && edge.ply >= settings.maxPly) return false;
        if (settings.toMove != ExportSettings::ToMove::Either &&
            edge.position.SideToMove() != white) {
            return true;
        }
        if (edge.node != keyNode) {
            keyNode = edge.node;
            key = polyglot::PositionKey(edge.position);
        }
        if (edge.count == EdgeWeigher::kCapped) ++result.cappedEdges;
        sums.push_back(
            Sum{key, polyglot::EncodeMove(edge.move), weigher.Weigh(edge.count, edge.child)});
        if (sums.size() >= mergeAt) {
            Merge(sums);
            mergeAt = std::max(mergeAt, 2 * sums.size());
        }
        return true;
    };
    WalkBookLines(book, visit, result.walk, progress);
    Merge(sums);

    sums.erase(std::remove_if(sums.begin(), sums.end(),
                              [&](const Sum& s) { return s.count < settings.minCount; }),
               sums.end());
    for (const Sum& s : sums) result.largestSum = std::max(result.largestSum, s.count);
    // Within a key by summed count, largest first, then by move code: the
    // file's order before scaling, kept by it.
    std::sort(sums.begin(), sums.end(), [](const Sum& a, const Sum& b) {
        if (a.key != b.key) return a.key < b.key;
        if (a.count != b.count) return a.count > b.count;
        return a.move < b.move;
    });
    result.entries.reserve(sums.size());
    std::uint64_t largest = 0;  // of the entries' position
    for (const Sum& s : sums) {
        if (result.entries.empty() || result.entries.back().key != s.key) {
            ++result.positions;
            largest = s.count;  // the first of its key
            if (largest > kMaxWeight) ++result.scaledPositions;
        }
        // A position whose largest sum passes 65535 is scaled by one factor
        // of its own. A sum is at most 65535 times the book's edges (below
        // 2^28), weighed ones included, so the product stays inside 64 bits.
        std::uint64_t weight = s.count;
        if (largest > kMaxWeight) {
            weight = std::max<std::uint64_t>(1, s.count * kMaxWeight / largest);
        }
        result.entries.push_back(
            polyglot::Entry{s.key, s.move, static_cast<std::uint16_t>(weight), 0});
    }
}

}  // namespace app
