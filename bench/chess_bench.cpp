// Move generation speed: perft nodes per second, and the one-piece-kind
// generation and move reading that each move of a game costs.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <iterator>

#include "chess/position.h"
#include "chess/test_support.h"

namespace {

using chess::MoveList;
using chess::Perft;
using chess::Position;

// The FEN stops after the en passant field, with no move counters, so SetFromFen has to accept
// four fields. Both sides may still castle either way, and captures are plentiful.
constexpr const char* kKiwipete =
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -";

// The node total runs over all iterations, because a rate counter divides its value by the elapsed
// time of the whole run, not of one iteration.
void BM_PerftStart(benchmark::State& state) {
    const Position start;
    std::uint64_t nodes = 0;
    for (auto _ : state) nodes += Perft(start, static_cast<int>(state.range(0)));
    state.counters["nodes/s"] =
        benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
}
// Depth 4 from the start has 197,281 leaf positions, enough work for one iteration to be measured
// in milliseconds.
BENCHMARK(BM_PerftStart)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_PerftKiwipete(benchmark::State& state) {
    Position position;
    // No return is needed here: a benchmark loop entered after SkipWithError runs no iterations,
    // so the refused position is not searched.
    if (!position.SetFromFen(kKiwipete)) state.SkipWithError("FEN refused");
    std::uint64_t nodes = 0;
    for (auto _ : state) nodes += Perft(position, static_cast<int>(state.range(0)));
    state.counters["nodes/s"] =
        benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PerftKiwipete)->Arg(3)->Unit(benchmark::kMillisecond);

// The legal moves of one piece code, as reading one move text asks for.
void BM_LegalMovesOfOneKind(benchmark::State& state) {
    Position position;
    if (!position.SetFromFen(kKiwipete)) state.SkipWithError("FEN refused");
    const int code = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // The list is made and cleared inside the loop, so that small cost is part of the figure.
        MoveList list;
        list.Clear();
        position.GenerateLegalMoves(code, list);
        benchmark::DoNotOptimize(list.count);
    }
}
// One run for each code from pawn to king, both ends included; this relies on the piece codes
// being consecutive integers.
BENCHMARK(BM_LegalMovesOfOneKind)->DenseRange(chess::kPawn, chess::kKing);

void BM_ReadSan(benchmark::State& state) {
    Position position;
    if (!position.SetFromFen(kKiwipete)) state.SkipWithError("FEN refused");
    // Captures, castling and texts that spell out the origin square, all read in the same position
    // because no move is played.
    const char* texts[] = {"Nxf7", "exd5", "O-O", "Bxa6", "Qf3h3", "g2g4"};
    for (auto _ : state) {
        for (const char* text : texts) {
            chess::Move move = 0;
            benchmark::DoNotOptimize(position.ReadSan(text, move));
            benchmark::DoNotOptimize(move);
        }
    }
    // The 6 is the number of texts above and must change with them.
    state.SetItemsProcessed(state.iterations() * 6);
}
BENCHMARK(BM_ReadSan);

// A master game's moves read and played from the start, as the reader does
// for every move: ReadSan, then MakeMove on a copy.
void BM_ReadSanGame(benchmark::State& state) {
    // Each text is read in the position left by those before it, so the order matters and one bad
    // entry ends the benchmark.
    const char* texts[] = {"e4",   "e5",   "Nf3",  "Nc6", "Bb5", "a6",   "Ba4",  "Nf6",  "O-O",
                           "Be7",  "Re1",  "b5",   "Bb3", "d6",  "c3",   "O-O",  "h3",   "Nb8",
                           "d4",   "Nbd7", "Nbd2", "Bb7", "Bc2", "Re8",  "Nf1",  "Bf8",  "Ng3",
                           "g6",   "a4",   "c5",   "d5",  "c4",  "Bg5",  "h6",   "Be3",  "Nc5",
                           "Qd2",  "h5",   "Bg5",  "Be7", "Bh6", "Nfd7", "axb5", "axb5", "Rxa8",
                           "Qxa8", "Nh2",  "Qa5",  "Qe3", "Bf6"};
    const Position start;
    for (auto _ : state) {
        Position position = start;
        for (const char* text : texts) {
            chess::Move move = 0;
            if (!position.ReadSan(text, move)) {
                state.SkipWithError(text);
                return;
            }
            Position after = position;
            after.MakeMove(move);
            position = after;
        }
        benchmark::DoNotOptimize(position);
    }
    // Counts moves, not games: 50 for each iteration.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(texts)));
}
BENCHMARK(BM_ReadSanGame);

}  // namespace

BENCHMARK_MAIN();
