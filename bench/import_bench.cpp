// Import speed, whole: PGN text through the reader into a fresh book on disk,
// and the merge of game trees alone; the polyglot export of a book and the
// import of its entries into a fresh one. Books go to the system's scratch
// folder.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "book/opening_book.h"
#include "chess/position.h"
#include "chess/rules.h"
#include "import/book_importer.h"
#include "import/import_pipeline.h"
#include "import/pgn_input.h"
#include "pgn/pgn_reader.h"
#include "polyglot_tool/polyglot_export.h"
#include "polyglot_tool/polyglot_import.h"

namespace {

std::string ScratchPath(const char* name) {
    return (std::filesystem::temp_directory_path() /
            ("moxbook_bench_" + std::to_string(::getpid()) + "_" + name))
        .string();
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Imports `pgnPath` into a new book per iteration; counts games and bytes.
// The benchmark's argument: 0 reads and merges on one thread, 1 reads on
// the reading threads. Timed by the clock on the wall, since the reading
// threads' time is not the calling thread's.
void ImportInto(benchmark::State& state, const std::string& pgnPath, int games) {
    const std::string bookPath = ScratchPath("import.book");
    int nodes = 0;
    for (auto _ : state) {
        std::filesystem::remove(bookPath);
        app::BookImporter importer;
        importer.SetReaderThread(state.range(0) != 0);
        if (!importer.Open(bookPath)) {
            state.SkipWithError("cannot create the book");
            return;
        }
        std::string messages;
        // Warnings (the public games have a few) do not stop the measure.
        benchmark::DoNotOptimize(importer.ImportPgnFile(pgnPath, 3, 15, true, messages));
        nodes = importer.GetNodeCount();
    }
    state.counters["games/s"] =
        benchmark::Counter(static_cast<double>(games) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["nodes"] = nodes;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(pgnPath)));
    std::filesystem::remove(bookPath);
}

// The bundled examples, twenty times over: mostly counts raised on edges
// that are already there.
void BM_ImportExamples(benchmark::State& state) {
    std::string text;
    int games = 0;
    for (const auto& entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
        if (entry.path().extension() != ".pgn") continue;
        const std::string file = ReadAll(entry.path());
        text += file + "\n";
        for (std::size_t at = file.find("[Event "); at != std::string::npos;
             at = file.find("[Event ", at + 1)) {
            ++games;
        }
    }
    const std::string pgnPath = ScratchPath("examples.pgn");
    {
        std::ofstream out(pgnPath, std::ios::binary);
        for (int i = 0; i < 20; ++i) out << text;
    }
    ImportInto(state, pgnPath, 20 * games);
    std::filesystem::remove(pgnPath);
}
BENCHMARK(BM_ImportExamples)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One player's master games from the public data, when it is there.
void BM_ImportMasterGames(benchmark::State& state) {
    const std::filesystem::path path =
        std::filesystem::path(MOXBOOK_SHARED_DATA) / "pgn/games/Capablanca.pgn";
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        state.SkipWithError("no public data");
        return;
    }
    ImportInto(state, path.string(), 597);
}
BENCHMARK(BM_ImportMasterGames)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Random legal lines of 16 plies, favouring the first moves generated so
// that lines share their beginnings as opening lines do.
std::unique_ptr<pgn::PgnGame> RandomLines(int lines, unsigned seed) {
    auto game = std::make_unique<pgn::PgnGame>();
    std::mt19937 random(seed);
    for (int line = 0; line < lines; ++line) {
        chess::Position position;
        pgn::GameNode* node = &game->Root();
        for (int ply = 0; ply < 16; ++ply) {
            chess::MoveList moves;
            chess::GenerateAllLegalMoves(position, moves);
            if (moves.count == 0) break;
            const int pick = static_cast<int>(
                random() % static_cast<unsigned>(moves.count < 4 ? moves.count : 4));
            const chess::Move move = moves.moves[pick];
            pgn::GameNode* child = node->FindChildNode(move);
            if (child == nullptr) child = node->AppendChild(std::make_unique<pgn::GameNode>(move));
            position.MakeMove(move);
            node = child;
        }
    }
    return game;
}

void BM_MergeRandomLines(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    const std::unique_ptr<pgn::PgnGame> game = RandomLines(lines, 7);
    const std::string bookPath = ScratchPath("merge.book");
    int nodes = 0;
    for (auto _ : state) {
        book::OpeningBook book;
        if (!book.OpenBook(bookPath, false)) {
            state.SkipWithError("cannot create the book");
            return;
        }
        if (!app::BookImporter::MergeGame(*game, book, 3, 16, true)) {
            state.SkipWithError("merge failed");
            return;
        }
        nodes = book.GetNodeCount();
    }
    state.counters["nodes"] = nodes;
    state.counters["nodes/s"] =
        benchmark::Counter(static_cast<double>(nodes) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    std::filesystem::remove(bookPath);
}
BENCHMARK(BM_MergeRandomLines)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A book of the bundled examples at depth 40 (master games, many of them
// transposing in the opening), made once.
const std::string& ExamplesBook() {
    static const std::string path = [] {
        const std::string book = ScratchPath("polyglot.book");
        std::filesystem::remove(book);
        app::BookImporter importer;
        if (!importer.Open(book)) return std::string();
        for (const auto& entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
            if (entry.path().extension() != ".pgn") continue;
            std::string messages;
            (void)importer.ImportPgnFile(entry.path().string(), 3, 40, true, messages);
        }
        return book;
    }();
    return path;
}

// The whole walk of the book's lines, the sums and the sort.
void BM_PolyglotExport(benchmark::State& state) {
    book::OpeningBook book;
    if (ExamplesBook().empty() || !book.OpenBookReadOnly(ExamplesBook())) {
        state.SkipWithError("cannot make the book");
        return;
    }
    std::size_t entries = 0;
    for (auto _ : state) {
        app::ExportResult result;
        app::ExportBook(book, app::ExportSettings{}, result);
        entries = result.entries.size();
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["nodes/s"] = benchmark::Counter(
        static_cast<double>(book.GetNodeCount()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PolyglotExport)->Unit(benchmark::kMillisecond);

// The export's entries merged into a fresh book on disk, 40 plies deep, by
// positions (all_lines 0) or by lines (1).
void BM_PolyglotImport(benchmark::State& state) {
    std::vector<polyglot::Entry> entries;
    {
        book::OpeningBook book;
        if (ExamplesBook().empty() || !book.OpenBookReadOnly(ExamplesBook())) {
            state.SkipWithError("cannot make the book");
            return;
        }
        app::ExportResult result;
        app::ExportBook(book, app::ExportSettings{}, result);
        entries = std::move(result.entries);
    }
    const std::string path = ScratchPath("polyglot-import.book");
    long long edges = 0;
    for (auto _ : state) {
        std::filesystem::remove(path);
        book::OpeningBook book;
        if (!book.OpenBook(path, true)) {
            state.SkipWithError("cannot create the book");
            return;
        }
        app::ImportSettings settings;
        settings.depth = 40;
        settings.allLines = state.range(0) != 0;
        app::ImportResult result;
        app::ImportPolyglot(entries, book, settings, result, [](const std::string&) {});
        edges = result.edgesMerged;
    }
    state.counters["edges"] = static_cast<double>(edges);
    state.counters["edges/s"] =
        benchmark::Counter(static_cast<double>(edges) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    std::filesystem::remove(path);
}
BENCHMARK(BM_PolyglotImport)->ArgName("all_lines")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The merge alone of the public opening lines (depth 15), read once before:
// argument 0 merges them into a fresh book, 1 into the book they made (every
// move there, only counts raised), as a re-import does. The merging thread's
// share of an import, without the reading.
void BM_MergeOpeningLines(benchmark::State& state) {
    const std::filesystem::path path = std::filesystem::path(MOXBOOK_SHARED_DATA) /
                                       "pgn/openings/bjbraams_chessdb_198350_lines.pgn.xz";
    std::error_code error;
    app::PgnInput input;
    if (!std::filesystem::exists(path, error) || !input.Open(path.string())) {
        state.SkipWithError("no public data");
        return;
    }
    std::vector<app::FlatMove> moves;
    std::vector<std::pair<std::size_t, std::uint32_t>> games;  // first move, root children
    {
        pgn::PgnReader reader(input.Source());
        reader.KeepPlies(15);
        pgn::PgnGame game;
        std::vector<app::FlatMove> flat;
        std::vector<app::FlattenLevel> stack;
        std::string message;
        for (;;) {
            game.Clear();
            if (!app::ReadGameOfFile(reader, input.Source(), true, game, message)) break;
            flat.clear();
            const std::uint32_t rootChildren = app::FlattenTree(game.Root(), 15, flat, stack);
            games.emplace_back(moves.size(), rootChildren);
            moves.insert(moves.end(), flat.begin(), flat.end());
        }
    }
    const std::string bookPath = ScratchPath("lines-merge.book");
    std::vector<app::BookImporter::MergeLevel> stack;
    auto mergeAll = [&](book::OpeningBook& book) {
        for (const auto& [first, rootChildren] : games) {
            if (!app::BookImporter::MergeMoves(moves.data() + first, rootChildren, book, 3, 15,
                                               true, stack)) {
                return false;
            }
        }
        return true;
    };
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(bookPath);
        book::OpeningBook book;
        bool ready = book.OpenBook(bookPath, true).Ok();
        if (ready && state.range(0) != 0) ready = mergeAll(book);
        state.ResumeTiming();
        if (!ready || !mergeAll(book)) {
            state.SkipWithError("merge failed");
            break;
        }
        state.PauseTiming();
        book.CloseBook();
        state.ResumeTiming();
    }
    state.counters["moves/s"] = benchmark::Counter(
        static_cast<double>(moves.size()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
    std::filesystem::remove(bookPath);
}
BENCHMARK(BM_MergeOpeningLines)->ArgName("again")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
