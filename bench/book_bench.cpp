// The store's calls per merged move, FindChild and MergeEdge (to a given
// child, and making its child), on a book file in the system's scratch
// folder: the same edge again (a count raised in place), a growing list
// (moved to new room each time), a look-up in a book of many nodes, and the
// merge call itself on a book that fits in the processor's caches and on one
// far larger than them.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "book/opening_book.h"

namespace {

std::string ScratchPath(const char* name) {
    return (std::filesystem::temp_directory_path() /
            ("moxbook_book_bench_" + std::to_string(::getpid()) + "_" + name))
        .string();
}

chess::Move MoveNumber(int i) {
    // Destination and origin squares from i; distinct for i < 4096.
    return static_cast<chess::Move>((i & 63) | ((i >> 6 & 63) << 6) | (1u << 12));
}

// A book of `nodes` nodes in a random tree, each with an edge to its parent.
bool BuildTree(book::OpeningBook& book, int nodes, std::vector<book::NodeId>& parents,
               std::vector<chess::Move>& moves) {
    std::mt19937 random(7);
    parents.assign(1, 0);
    moves.assign(1, 0);
    for (int i = 1; i < nodes; ++i) {
        const book::NodeId parent = static_cast<book::NodeId>(random() % static_cast<unsigned>(i));
        const book::NodeId child = book.NewNode();
        // At most 42 edges a node; a full parent keeps the child unlinked.
        const chess::Move move = MoveNumber(i);
        if (child < 0) return false;
        (void)book.MergeEdge(parent, book::EdgeUpdate::To(move, 3, child, true));
        parents.push_back(parent);
        moves.push_back(move);
    }
    return true;
}

void BM_MergeEdgeSameMove(benchmark::State& state) {
    const std::string path = ScratchPath("same.book");
    std::filesystem::remove(path);
    book::OpeningBook book;
    if (!book.OpenBook(path, true) ||
        (book.MergeEdge(0, book::EdgeUpdate::To(MoveNumber(1), 1, 0, true)) < 0)) {
        state.SkipWithError("cannot create the book");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(
            book.MergeEdge(0, book::EdgeUpdate::To(MoveNumber(1), 2, 0, true)));
    book.CloseBook();
    std::filesystem::remove(path);
}
BENCHMARK(BM_MergeEdgeSameMove);

// New edges on new nodes, 1 to 42 a node: each growth moves the list, and
// the file grows by a block every few calls.
void BM_MergeEdgeGrowingLists(benchmark::State& state) {
    const std::string path = ScratchPath("grow.book");
    std::filesystem::remove(path);
    book::OpeningBook book;
    if (!book.OpenBook(path, true)) {
        state.SkipWithError("cannot create the book");
        return;
    }
    book::NodeId node = 0;
    int edges = 0;
    for (auto _ : state) {
        if (edges == 42) {  // a fresh node, one call in 42
            node = book.NewNode();
            edges = 0;
        }
        benchmark::DoNotOptimize(
            book.MergeEdge(node, book::EdgeUpdate::To(MoveNumber(edges++), 3, 0, true)));
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    book.CloseBook();
    std::filesystem::remove(path);
}
BENCHMARK(BM_MergeEdgeGrowingLists);

// FindChild of random edges in a book of range(0) nodes.
void BM_FindChild(benchmark::State& state) {
    const std::string path = ScratchPath("find.book");
    std::filesystem::remove(path);
    book::OpeningBook book;
    std::vector<book::NodeId> parents;
    std::vector<chess::Move> moves;
    const int nodes = static_cast<int>(state.range(0));
    if (!book.OpenBook(path, true) || !BuildTree(book, nodes, parents, moves)) {
        state.SkipWithError("cannot build the book");
        return;
    }
    std::mt19937 random(11);
    for (auto _ : state) {
        const int i = 1 + static_cast<int>(random() % static_cast<unsigned>(nodes - 1));
        benchmark::DoNotOptimize(book.FindChild(parents[static_cast<std::size_t>(i)],
                                                moves[static_cast<std::size_t>(i)]));
    }
    book.CloseBook();
    std::filesystem::remove(path);
}
BENCHMARK(BM_FindChild)->Arg(1000)->Arg(200000);

// AddEdgeWithChild on edges that are there with their child, picked at
// random in a book of range(0) nodes: the record and the list are read and
// the count raised in place, as for most moves of a large import. Two
// million nodes make a book of about 40 MB, past any processor's caches.
void BM_MergeExisting(benchmark::State& state) {
    const std::string path = ScratchPath("merge.book");
    std::filesystem::remove(path);
    book::OpeningBook book;
    std::vector<book::NodeId> parents;
    std::vector<chess::Move> moves;
    const int nodes = static_cast<int>(state.range(0));
    if (!book.OpenBook(path, true) || !BuildTree(book, nodes, parents, moves)) {
        state.SkipWithError("cannot build the book");
        return;
    }
    // Only edges that were linked: a full parent leaves its child unlinked.
    std::vector<int> linked;
    for (int i = 1; i < nodes; ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (book.FindChild(parents[at], moves[at]) > 0) linked.push_back(i);
    }
    std::mt19937 random(13);
    for (auto _ : state) {
        const auto at =
            static_cast<std::size_t>(linked[random() % static_cast<unsigned>(linked.size())]);
        benchmark::DoNotOptimize(
            book.MergeEdge(parents[at], book::EdgeUpdate::WithChild(moves[at], 1, true)));
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    book.CloseBook();
    std::filesystem::remove(path);
}
BENCHMARK(BM_MergeExisting)->Arg(20000)->Arg(2000000)->Unit(benchmark::kNanosecond);

// AddEdgeWithChild along new lines of 15 moves from the root, as a fresh
// import of opening lines merges them: the first moves are found, the rest
// make new nodes.
void BM_MergeNewLines(benchmark::State& state) {
    const std::string path = ScratchPath("lines.book");
    std::filesystem::remove(path);
    book::OpeningBook book;
    if (!book.OpenBook(path, true)) {
        state.SkipWithError("cannot create the book");
        return;
    }
    std::mt19937 random(17);
    long merged = 0;
    for (auto _ : state) {
        book::NodeId node = 0;
        for (int ply = 0; ply < 15 && node >= 0; ++ply) {
            // Few moves near the root, many further down.
            const int choices = ply < 4 ? 4 : 40;
            node = book.MergeEdge(
                node, book::EdgeUpdate::WithChild(MoveNumber(static_cast<int>(random() % choices)),
                                                  3, true));
            ++merged;
        }
        if (node < 0) {
            state.SkipWithError("merge failed");
            break;
        }
    }
    state.SetItemsProcessed(merged);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    book.CloseBook();
    std::filesystem::remove(path);
}
BENCHMARK(BM_MergeNewLines)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
