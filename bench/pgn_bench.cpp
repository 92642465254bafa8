// PGN reading speed: the lexer alone and whole games through the reader,
// over text held in memory so that the disk plays no part.

#include <benchmark/benchmark.h>

#include <string>

#include "pgn/pgn_reader.h"

namespace {

// A master game with a comment, glyphs and a variation, repeated.
std::string Collection(int games) {
    // Each copy ends with its result and an empty line, so that copies joined end to end still
    // read as separate games.
    const std::string game =
        "[Event \"Bench\"]\n[Site \"?\"]\n[Date \"2026.12.23\"]\n[Round \"1\"]\n"
        "[White \"A\"]\n[Black \"B\"]\n[Result \"1/2-1/2\"]\n\n"
        "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7 6. Re1 b5 7. Bb3 d6\n"
        "8. c3 O-O 9. h3 Nb8 {the Breyer} (9... Na5 10. Bc2 c5 11. d4 Qc7) 10. d4\n"
        "Nbd7 11. Nbd2 Bb7 12. Bc2 Re8 13. Nf1 Bf8 14. Ng3 g6 15. a4 c5 16. d5 c4!?\n"
        "17. Bg5 h6 18. Be3 Nc5 19. Qd2 h5 20. Bg5 Be7 $14 1/2-1/2\n\n";
    std::string text;
    // The exact final size is reserved, so appending the copies does not reallocate.
    text.reserve(game.size() * static_cast<std::size_t>(games));
    for (int i = 0; i < games; ++i) text += game;
    return text;
}

void BM_LexTokens(benchmark::State& state) {
    const std::string text = Collection(1000);
    for (auto _ : state) {
        // Reading uses up the source, so each iteration needs a new source and lexer to start
        // again at the first byte.
        pgn::StringCharSource source(text);
        pgn::PgnLexer lexer(source);
        long tokens = 0;
        while (lexer.NextToken(true) != pgn::PgnToken::EndOfInput) ++tokens;
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LexTokens);

void BM_ReadGames(benchmark::State& state) {
    const int kGames = 1000;
    const std::string text = Collection(kGames);
    for (auto _ : state) {
        pgn::StringCharSource source(text);
        pgn::PgnReader reader(source);
        int games = 0;
        for (;;) {
            // The game and message are new for each call, so building and freeing them is timed
            // along with the parsing.
            pgn::PgnGame game;
            std::string message;
            if (!reader.ReadGame(game, message)) break;
            ++games;
        }
        // ReadGame returning false ends the loop wherever it happens; the count shows whether it
        // came before all 1000 games were read.
        if (games != kGames) state.SkipWithError("games lost");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    // The rate multiplies iterations by games per iteration: 50 iterations stand for 50,000 games,
    // divided by the elapsed time.
    state.counters["games/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kGames,
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadGames);

}  // namespace

BENCHMARK_MAIN();
