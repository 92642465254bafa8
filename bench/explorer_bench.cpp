// The explorer's answers over HTTP against moxbook-info's own run for the
// same line: one request to a running moxbook-info --serve, and one whole
// moxbook-info BOOK e4 (process start, open, report).
//
// The book: MOXBOOK_BENCH_BOOK when set (a big book of your own), else one
// made once from the public opening lines (skipped when they are absent).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

// Runs `exe` with `arguments`, standard output to `out` (or /dev/null);
// the exit code, or -1.
int RunQuietly(const std::vector<std::string>& arguments, int out = -1) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(out >= 0 ? out : null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The book of the benchmarks, made once.
const std::string& BenchBook() {
    static const std::string path = [] {
        if (const char* given = std::getenv("MOXBOOK_BENCH_BOOK")) return std::string(given);
        const std::filesystem::path lines = std::filesystem::path(MOXBOOK_SHARED_DATA) /
                                            "pgn/openings/bjbraams_chessdb_198350_lines.pgn.xz";
        std::error_code error;
        if (!std::filesystem::exists(lines, error)) return std::string();
        const std::string book =
            (std::filesystem::temp_directory_path() / "moxbook-explorer-bench.book").string();
        std::filesystem::remove(book, error);
        if (RunQuietly({MOXBOOK_EXE, book, lines.string()}) != 0) return std::string();
        return book;
    }();
    return path;
}

// moxbook-info --serve on the book, for the whole run.
class ServerRun {
public:
    explicit ServerRun(const std::string& book) {
        int out[2];
        if (book.empty() || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execl(MOXBOOK_INFO_EXE, MOXBOOK_INFO_EXE, "--serve", book.c_str(), "--port", "0",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        const std::size_t colon = line.rfind(':');
        if (colon != std::string::npos) port_ = std::atoi(line.c_str() + colon + 1);
    }
    ~ServerRun() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int Port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

ServerRun& Server() {
    static ServerRun server(BenchBook());
    return server;
}

// The book's line of most frequent moves, up to six (e4 e5 Nf3 ... on a
// book of games), asked of the server.
const std::vector<std::string>& MainLine() {
    static const std::vector<std::string> line = [] {
        std::vector<std::string> moves;
        httplib::Client client("127.0.0.1", Server().Port());
        std::string joined;
        while (moves.size() < 6) {
            auto result = client.Get(("/api/moves?line=" + joined).c_str());
            if (!result || result->status != 200) break;
            const auto document = nlohmann::json::parse(result->body, nullptr, false);
            if (!document.is_object() || document["moves"].empty()) break;
            moves.push_back(document["moves"][0]["san"].get<std::string>());
            joined += (joined.empty() ? "" : ",") + moves.back();
        }
        return moves;
    }();
    return line;
}

// Argument 0: the first move of the main line; 1: six moves of it; 2: a
// lookup by FEN (the position after 1. e4 e5 2. Nf3; a walk of the whole
// book where it is too large to index); 3: the figures; 4: the page.
std::string Target(int which) {
    const std::vector<std::string>& line = MainLine();
    std::string joined;
    for (std::size_t i = 0; i < line.size() && (which == 1 || i == 0); ++i) {
        joined += (i == 0 ? "" : ",") + line[i];
    }
    switch (which) {
        case 0:
        case 1:
            return "/api/moves?line=" + joined;
        case 2:
            return "/api/fen?fen=rnbqkbnr%2Fpppp1ppp%2F8%2F4p3%2F4P3%2F5N2%2FPPPP1PPP%2FRNBQKB1R"
                   "%20b%20KQkq%20-";
        case 3:
            return "/api/stats";
        default:
            return "/";
    }
}

// Argument: which of kTargets. One client, kept alive, as the page's is.
void BM_ExplorerRequest(benchmark::State& state) {
    if (Server().Port() <= 0) {
        state.SkipWithError("no book (public data absent) or no server");
        return;
    }
    const std::string target = Target(static_cast<int>(state.range(0)));
    state.SetLabel(target);
    httplib::Client client("127.0.0.1", Server().Port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);  // as browsers do
    for (auto _ : state) {
        auto result = client.Get(target.c_str());
        if (!result || result->status != 200) {
            state.SkipWithError("the request failed");
            break;
        }
        benchmark::DoNotOptimize(result->body.data());
    }
}
BENCHMARK(BM_ExplorerRequest)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// moxbook-info BOOK e4 (the main line's first move), the whole run: what a
// line request replaces.
void BM_InfoLineCommand(benchmark::State& state) {
    if (BenchBook().empty() || Server().Port() <= 0 || MainLine().empty()) {
        state.SkipWithError("no book (public data absent)");
        return;
    }
    state.SetLabel("moxbook-info BOOK " + MainLine()[0]);
    for (auto _ : state) {
        if (RunQuietly({MOXBOOK_INFO_EXE, BenchBook(), MainLine()[0]}) != 0) {
            state.SkipWithError("moxbook-info failed");
            break;
        }
    }
}
BENCHMARK(BM_InfoLineCommand)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
