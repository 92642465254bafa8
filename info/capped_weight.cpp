#include "info/capped_weight.h"

#include <algorithm>
#include <vector>

namespace app {

namespace {

// The walk keeps its own stack, so a long chain of capped edges needs no
// deep recursion; `onChain` holds the nodes of the chain being summed.
struct Frame {
    std::vector<book::BookEdge> edges;
    std::size_t next = 0;
    std::uint64_t sum = 0;
    book::NodeId node = 0;
};

}  // namespace

std::uint64_t WeighedCount(book::OpeningBook& book, const book::BookEdge& edge) {
    if (!IsCapped(edge) || edge.child <= 0 || !book.IsNodeId(edge.child)) return edge.count;
    std::vector<Frame> stack;
    std::vector<book::NodeId> onChain;
    auto enter = [&](book::NodeId node) {
        Frame frame;
        frame.node = node;
        if (std::find(onChain.begin(), onChain.end(), node) != onChain.end() ||
            !book.ReadNodeEdges(node, frame.edges)) {
            frame.edges.clear();
        }
        onChain.push_back(node);
        stack.push_back(std::move(frame));
    };
    enter(edge.child);
    std::uint64_t result = 0;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.edges.size()) {
            // The capped edge above this node weighs the larger of the two.
            const std::uint64_t weight = std::max<std::uint64_t>(kCountCap, frame.sum);
            stack.pop_back();
            onChain.pop_back();
            if (stack.empty()) {
                result = weight;
            } else {
                stack.back().sum += weight;
            }
            continue;
        }
        const book::BookEdge below = frame.edges[frame.next++];
        if (IsCapped(below) && below.child > 0 && book.IsNodeId(below.child)) {
            enter(below.child);  // `frame` is not used after this push
        } else {
            frame.sum += below.count;
        }
    }
    return result;
}

}  // namespace app
