// moxbook-info --serve, run as a user runs it, on a free port: its JSON
// interface against the documents of --json, bad requests of every kind, a
// run of random requests, a writer meanwhile, and its end by a signal.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace app::test {
namespace {

using json = nlohmann::ordered_json;

// With exceptions turned off, text that is not JSON gives a discarded value, which fails
// is_object() instead of throwing. The ordered type keeps the keys in the text's order, so
// comparing two documents compares the order of their keys as well.
json Parse(const std::string& text) { return json::parse(text, nullptr, false); }

// moxbook-info --serve in `dir`, its standard error in a file there.
class Server {
public:
    // Forks, points the child's standard streams at the pipe, the log file and /dev/null, and
    // executes the program. The parent then closes its own write end and reads up to the first
    // newline. With that end closed, a child that dies without printing gives end of file instead
    // of an endless wait, so after construction the server has either told its address or failed
    // to start.
    Server(const std::string& dir, const std::vector<std::string>& arguments) : dir_(dir) {
        int out[2];
        // Without a pipe nothing is started: the pid stays -1 and the port 0, which the tests'
        // checks of Port() catch.
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            // Emptied at each start: servers started one after another in the same directory use
            // the same log file.
            const int err =
                ::open((dir + "/server.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, 2);
            // Standard input gives end of file at once, so the server can't take input meant for
            // the test runner.
            const int in = ::open("/dev/null", O_RDONLY);
            ::dup2(in, 0);
            ::close(out[0]);
            // Relative names among the arguments, such as the book's, are looked up from here. A
            // failure leaves by _exit, so the forked copy of the test process runs none of its
            // exit handlers.
            if (::chdir(dir.c_str()) != 0) ::_exit(127);
            std::vector<char*> argv{const_cast<char*>(MOXBOOK_INFO_EXE)};
            // execv wants pointers to mutable characters but does not write through them. They
            // point into `arguments`, which lives until the program is replaced, and the list has
            // to end with a null pointer.
            for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(MOXBOOK_INFO_EXE, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The first line: the address.
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') firstLine_ += c;
        // The read end stays open for the server's lifetime: were it closed here, a later write of
        // the server to standard output would meet a broken pipe.
        out_ = out[0];
        const std::size_t colon = firstLine_.rfind(':');
        if (firstLine_.rfind("http://", 0) == 0 && colon != std::string::npos) {
            port_ = std::atoi(firstLine_.c_str() + colon + 1);
        }
    }
    // Ends a server that a test left running, as when an ASSERT returned early. One that EndBy has
    // already reaped is not signalled, since its pid may by then belong to another process.
    ~Server() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    int Port() const { return port_; }
    const std::string& FirstLine() const { return firstLine_; }
    // With WNOHANG, waitpid returns 0 for a child that is still running and its pid for one that
    // has ended, so the question never blocks.
    bool Running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Sends `signal` and waits up to ten seconds: the exit code, -1 for
    // none in time or a death by a signal.
    int EndBy(int signal) {
        // Signal 0 stands for sending none, which is how Wait uses this method.
        if (signal != 0) ::kill(pid_, signal);
        // 200 rounds of 50 milliseconds make the ten seconds.
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // The pid has been reaped, so the destructor must leave it alone.
                ended_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // `ended_` is still false here, so the destructor kills a server that ignored the signal.
        return -1;
    }
    // Waits up to ten seconds for the server to end by itself.
    int Wait() { return EndBy(0); }
    // Read afresh at each call. A test that needs the whole log ends the server first.
    std::string Log() const { return ReadFileBytes(dir_ + "/server.err"); }

private:
    std::string dir_;
    // -1 when no process was started.
    pid_t pid_ = -1;
    int out_ = -1;
    // 0 until an address has been read from the first line.
    int port_ = 0;
    // Without its newline, and empty when the server ended before printing anything.
    std::string firstLine_;
    bool ended_ = false;
};

// A status of 0 means that no answer came at all.
struct Answer {
    int status = 0;
    std::string body;
    httplib::Headers headers;
};

// Makes a new connection for each call. A refused connection or a timeout leaves the status at 0,
// so the caller's comparison fails with a readable message and no empty result is dereferenced.
Answer Get(int port, const std::string& target, const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    Answer answer;
    if (auto result = client.Get(target.c_str(), headers)) {
        answer.status = result->status;
        answer.body = result->body;
        answer.headers = result->headers;
    }
    return answer;
}

// The document that moxbook-info --json prints for `arguments`.
json CommandLineJson(const std::string& dir, std::vector<std::string> arguments) {
    // The program's own command line is the reference, so the tests compare two ways to the same
    // document and keep no fixed copy of it.
    arguments.push_back("--json");
    return Parse(RunProgram(MOXBOOK_INFO_EXE, arguments, dir).out);
}

// Percent-encodes each byte outside letters, digits, '-', '.' and '_': a space becomes %20, a
// comma %2C, the byte 0xFF %FF. The loop variable is unsigned because isalnum is undefined for
// negative values.
std::string Encoded(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else {
            // A percent sign, two hex digits and the closing null.
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

// Gives each test its own directory, examples book and running server, so an import in one test
// can't change what another reads.
class Explorer : public testing::Test {
protected:
    void SetUp() override {
        dir_ = ScratchDir();
        book_ = ExamplesBookIn(dir_, EXAMPLES_DIR);
        // Port 0 lets the system choose, so tests that run side by side don't compete for a port.
        server_ = std::make_unique<Server>(
            dir_, std::vector<std::string>{"--serve", book_, "--port", "0"});
        // A fatal failure in SetUp keeps the test body from running; the message shows what the
        // server said instead of an address.
        ASSERT_GT(server_->Port(), 0) << server_->FirstLine() << server_->Log();
    }
    std::string dir_;
    std::string book_;
    std::unique_ptr<Server> server_;
};

TEST_F(Explorer, PrintsItsAddressAndAnswersWithTheDocumentsOfJson) {
    EXPECT_EQ(server_->FirstLine(), "http://127.0.0.1:" + std::to_string(server_->Port()) + "/");
    const int port = server_->Port();
    const Answer moves = Get(port, "/api/moves?line=e4,e5");
    EXPECT_EQ(moves.status, 200);
    EXPECT_EQ(Parse(moves.body), CommandLineJson(dir_, {book_, "e4", "e5"}));
    // No moves and no parameter both mean the initial position. On the command line the book alone
    // asks for its figures, so the reference passes "1.", a bare move number that is skipped as a
    // move yet still asks for a move list.
    EXPECT_EQ(Parse(Get(port, "/api/moves?line=").body), CommandLineJson(dir_, {book_, "1."}));
    EXPECT_EQ(Parse(Get(port, "/api/moves").body), CommandLineJson(dir_, {book_, "1."}));
    // A move number glued to its move and blanks around the commas make no difference. Encoded
    // also turns the commas into %2C, so the line has to be split after decoding.
    EXPECT_EQ(Parse(Get(port, "/api/moves?line=" + Encoded("1.e4, e5 ,Nf3")).body),
              CommandLineJson(dir_, {book_, "e4", "e5", "Nf3"}));
    // The position after 1. e4 e5 2. Nf3, with Black to move.
    const std::string fen = "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2";
    const Answer position = Get(port, "/api/fen?fen=" + Encoded(fen));
    EXPECT_EQ(position.status, 200);
    EXPECT_EQ(Parse(position.body), CommandLineJson(dir_, {"--fen", fen, book_}));
    const Answer stats = Get(port, "/api/stats");
    EXPECT_EQ(stats.status, 200);
    EXPECT_EQ(Parse(stats.body), CommandLineJson(dir_, {book_}));
    for (const Answer& answer : {moves, position, stats}) {
        EXPECT_EQ(httplib::detail::get_header_value(answer.headers, "Content-Type", 0, ""),
                  std::string("application/json; charset=utf-8"));
    }
}

TEST_F(Explorer, ServesItsPageFromWithinWithItsSecurityPolicy) {
    const int port = server_->Port();
    for (const auto& [target, file, type] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"/", "index.html", "text/html; charset=utf-8"},
             {"/explorer.js", "explorer.js", "text/javascript; charset=utf-8"},
             {"/explorer.css", "explorer.css", "text/css; charset=utf-8"}}) {
        SCOPED_TRACE(target);
        const Answer answer = Get(port, target);
        EXPECT_EQ(answer.status, 200);
        // The copies built into the program must equal the source files byte for byte.
        EXPECT_EQ(answer.body, ReadFileBytes(std::string(EXPLORER_DIR) + "/" + file));
        EXPECT_EQ(httplib::detail::get_header_value(answer.headers, "Content-Type", 0, ""), type);
        EXPECT_EQ(
            httplib::detail::get_header_value(answer.headers, "Content-Security-Policy", 0, ""),
            std::string("default-src 'self'"));
    }
    // The page names nothing from elsewhere.
    std::string page = Get(port, "/").body + Get(port, "/explorer.js").body +
                       Get(port, "/explorer.css").body + Get(port, "/favicon.svg").body;
    // The SVG namespace is a name, not a place the page loads from.
    for (std::size_t at; (at = page.find("http://www.w3.org/2000/svg")) != std::string::npos;) {
        // 26 is the length of the namespace name. Left in, it would trip the search for "http:"
        // below.
        page.erase(at, 26);
    }
    for (const char* outside : {"https:", "http:", "//cdn", "@import", "url("}) {
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    }
}

TEST_F(Explorer, BadRequestsGet4xxWithAJsonErrorAndTheServerGoesOn) {
    const int port = server_->Port();
    std::string longLine = "/api/moves?line=";
    // 401 moves, one over the limit. They stop being legal at the third, where White would need a
    // knight that reaches c6, so the expected line_too_long shows that the count is checked before
    // the moves. The target is 1619 characters long, well under the 4096 that would bring a 414
    // instead.
    for (int i = 0; i < 401; ++i)
        longLine += i == 0 ? "Nf3" : (i % 4 == 1 || i % 4 == 2) ? ",Nc6" : ",Nb8";
    // `kind` is compared whole, `says` only as a part of the message. Text that is no move or
    // position is a 400, while a sound question that the book can't answer is a 404: 1. a4 h5 2.
    // Ra3 is legal, but no line has it.
    const struct {
        std::string target;
        int status;
        const char* kind;
        const char* says;
    } cases[] = {
        {"/api/moves?line=e4,Ke2", 400, "bad_move",
         "move 2, \"Ke2\", is not a legal move after 1. e4 (or is ambiguous)"},
        {"/api/moves?line=zz9", 400, "bad_move", "\"zz9\", is not a legal move"},
        {"/api/moves?line=" + Encoded("e4\xff\x01"), 400, "bad_move", "is not a legal move"},
        {"/api/moves?line=a4,h5,Ra3", 404, "not_in_book", "is not in the book"},
        {"/api/fen?fen=bad", 400, "bad_fen", "not a position in FEN: \"bad\""},
        {"/api/fen?fen=" + Encoded("8/8/8/8/8/8/8/8 w - - 0 1"), 400, "bad_fen", "not a position"},
        {"/api/fen", 400, "bad_fen", "names no position"},
        {"/api/fen?fen=" + std::string(200, 'p'), 400, "bad_fen", "at most 120 characters"},
        {"/api/fen?fen=" + Encoded("8/8/8/8/8/8/8/K1k5 w - - 0 1"), 404, "no_line",
         "no line of the book reaches the position"},
        {longLine, 400, "line_too_long", "more than 400 moves"},
        {"/nowhere", 404, "unknown_path", "no such page: /nowhere"},
        {"/api/moves/../../etc/passwd", 404, "unknown_path", "no such page"},
        {"/" + book_, 404, "unknown_path", "no such page"},
        {"/api/moves?line=" + std::string(5000, 'e'), 414, "too_long", "longer than 4096"},
    };
    for (const auto& c : cases) {
        // Cut short so that the target of 5000 letters doesn't flood a failure's output.
        SCOPED_TRACE(c.target.substr(0, 80));
        const Answer answer = Get(port, c.target);
        EXPECT_EQ(answer.status, c.status);
        const json error = Parse(answer.body);
        // The subscripts below need an object, so any other answer stops the test here and shows
        // its body.
        ASSERT_TRUE(error.is_object()) << answer.body;
        EXPECT_EQ(error["kind"], c.kind);
        EXPECT_EQ(error["status"], c.status);
        EXPECT_NE(error["error"].get<std::string>().find(c.says), std::string::npos)
            << error["error"];
    }
    // Other methods, and a Host that names another machine (DNS rebinding).
    httplib::Client client("127.0.0.1", port);
    // The path exists for GET, so the refusal is about the method and is not a 404.
    auto posted = client.Post("/api/stats", "x", "text/plain");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 405);
    EXPECT_EQ(Parse(posted->body)["kind"], "bad_method");
    const std::string portText = std::to_string(port);
    // Name and port both have to match: a foreign name with the right port is refused, and so is
    // the right address with port 1.
    for (const std::string& host : std::vector<std::string>{
             "evil.example", "evil.example:" + portText, "127.0.0.1:1", "10.0.0.1:" + portText}) {
        const Answer answer = Get(port, "/api/stats", {{"Host", host}});
        EXPECT_EQ(answer.status, 421) << host;
        EXPECT_EQ(Parse(answer.body)["kind"], "bad_host");
    }
    for (const std::string& host :
         std::vector<std::string>{"localhost:" + portText, "127.0.0.1:" + portText}) {
        EXPECT_EQ(Get(port, "/api/stats", {{"Host", host}}).status, 200) << host;
    }
    // After all the refusals an ordinary request must still succeed.
    EXPECT_EQ(Get(port, "/api/stats").status, 200);
    EXPECT_TRUE(server_->Running());
}

// Sends `bytes` on a new connection and reads what comes back until the
// server closes it or a second passes.
std::string Exchange(int port, const std::string& bytes) {
    // A bare socket, because an HTTP client would not send malformed bytes as they are.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // One second, for each wait on recv. MSG_NOSIGNAL keeps a server that closes early from
        // killing the test with SIGPIPE, and shutting down the sending side tells the server that
        // an unfinished request will get no more bytes.
        timeval timeout{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char buffer[4096];
        // recv gives 0 when the server closes and -1 on a timeout or reset; either ends the loop
        // and keeps what has come so far.
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
    }
    ::close(fd);
    return answer;
}

TEST_F(Explorer, SurvivesARunOfRandomRequests) {
    const int port = server_->Port();
    // The fixed seed and plain remainders, in place of a library distribution, make the same
    // requests on each run, so a failure can be repeated.
    std::mt19937 random(31);
    const std::vector<std::string> starts = {"GET /api/moves?line=",
                                             "GET /api/fen?fen=",
                                             "GET /",
                                             "POST /api/stats",
                                             "GET /api/stats?",
                                             "",
                                             "GARBAGE ",
                                             "GET /%"};
    // Carriage return and line feed are among the characters, so a random tail may itself break
    // the request line and begin headers.
    const std::string alphabet = "abcdefgh12345678NBRQKOx+#=-,./%\r\n :\x01\xff\x7f?&";
    for (int i = 0; i < 1000; ++i) {
        std::string request = starts[random() % starts.size()];
        // One request in ten may run to 8999 characters, past the 4096 allowed for a target; the
        // others stay below 120.
        const int length = static_cast<int>(random() % (i % 10 == 0 ? 9000 : 120));
        for (int j = 0; j < length; ++j) request += alphabet[random() % alphabet.size()];
        // About half get a proper end of the request line and an accepted Host, so that some get
        // past the first checks.
        if (random() % 2 == 0) request += " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (random() % 3 == 0) request += "X-Long: " + std::string(random() % 20000, 'y') + "\r\n";
        request += "\r\n";
        const std::string answer = Exchange(port, request);
        // Closing without an answer is accepted for garbage. An answer that does come must be
        // well-formed HTTP.
        if (!answer.empty()) {
            ASSERT_EQ(answer.rfind("HTTP/1.1 ", 0), 0u) << answer.substr(0, 200);
            // "HTTP/1.1 " is nine characters long, so the status begins at offset 9.
            const int status = std::atoi(answer.c_str() + 9);
            // No writer is at work here, so even a 503 would be a failure, like any other 5xx.
            EXPECT_TRUE(status == 200 || (status >= 400 && status < 500)) << answer.substr(0, 200);
        }
    }
    ASSERT_TRUE(server_->Running());
    const Answer answer = Get(port, "/api/moves?line=e4");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(Parse(answer.body), CommandLineJson(dir_, {book_, "e4"}));
}

TEST_F(Explorer, AWriterMeanwhileGets503AndAnImportShowsAtTheNextRequest) {
    const int port = server_->Port();
    const json before = Parse(Get(port, "/api/moves?line=e4").body);
    ASSERT_TRUE(before.is_object());
    // The explorer holds no lock between requests: moxbook imports into the
    // book while it runs.
    WriteFileBytes(dir_ + "/more.pgn",
                   "[Event \"x\"]\n\n1. e4 a6 2. d4 *\n\n[Event \"y\"]\n\n1. e4 a6 2. c4 *\n");
    const RunResult import = RunTool({book_, "more.pgn"}, dir_);
    ASSERT_EQ(import.exitCode, 0) << import.err;
    const json after = Parse(Get(port, "/api/moves?line=e4").body);
    EXPECT_EQ(after, CommandLineJson(dir_, {book_, "e4"}));
    // Both new games play 1. e4 a6, which adds 2 to the total after e4. Their d4 and c4 are then
    // the two moves after a6.
    EXPECT_EQ(after["total"].get<int>(), before["total"].get<int>() + 2);
    EXPECT_EQ(Parse(Get(port, "/api/moves?line=e4,a6").body)["moves"].size(), 2u);

    // While a writer holds the book, requests are answered 503; then again.
    const int fd = ::open((dir_ + "/" + book_).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Plays the writer: while this exclusive lock is held, the explorer can't get its shared one.
    // The lock belongs to the open file, so closing the descriptor below releases it.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // One target for each kind of question. On a free book the two bare kings would be answered
    // 404, so the 503 shows that the lock is met before the search.
    for (const char* target :
         {"/api/moves?line=e4", "/api/stats", "/api/fen?fen=8/8/8/8/8/8/8/K1k5%20w%20-%20-"}) {
        const Answer busy = Get(port, target);
        EXPECT_EQ(busy.status, 503) << target;
        EXPECT_EQ(Parse(busy.body)["error"], "the book is being written; try again");
        EXPECT_EQ(httplib::detail::get_header_value(busy.headers, "Retry-After", 0, ""),
                  std::string("1"));
    }
    // The page itself does not need the book.
    EXPECT_EQ(Get(port, "/").status, 200);
    ::close(fd);
    EXPECT_EQ(Parse(Get(port, "/api/moves?line=e4").body), after);
}

TEST_F(Explorer, AnImportWhileRequestsComeIsNeverSeenHalfWay) {
    const int port = server_->Port();
    // The examples many times over: an import that takes a while.
    std::string games;
    for (const std::string& pgn : ExamplePgnFiles(EXAMPLES_DIR)) games += ReadFileBytes(pgn) + "\n";
    std::string many;
    // 200 copies make the import long enough for requests to fall into it.
    for (int i = 0; i < 200; ++i) many += games;
    WriteFileBytes(dir_ + "/many.pgn", many);
    // The one variable that both threads use at the same time. The two vectors belong to the
    // asking thread until it is joined and are read only after that.
    std::atomic<bool> done{false};
    std::vector<int> statuses;
    std::vector<std::string> bodies;
    std::thread asker([&] {
        httplib::Client client("127.0.0.1", port);
        while (!done) {
            if (auto result = client.Get("/api/moves?line=e4,e5")) {
                statuses.push_back(result->status);
                if (result->status != 200) bodies.push_back(result->body);
            }
            // The pause leaves gaps between requests in which the import can get its lock.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // moxbook refuses at once a book that a reader holds, and the explorer
    // holds it for the fraction of a millisecond that a request takes: a
    // start that meets one is tried again, as a user would.
    RunResult import;
    for (int attempt = 0; attempt < 20; ++attempt) {
        import = RunTool({book_, "many.pgn"}, dir_);
        // Only a refusal because of a reader is tried again. Success or any other failure leaves
        // the loop at once, so a real error is not hidden by repeats.
        if (import.exitCode != 3 ||
            (import.out + import.err).find("is reading it") == std::string::npos) {
            break;
        }
    }
    // Set before the join, or the thread would never stop, and before the first ASSERT, whose
    // early return would destroy a thread not yet joined and end the whole test program.
    done = true;
    asker.join();
    ASSERT_EQ(import.exitCode, 0) << import.err;
    // A request sees the book whole or is told that it is busy; no third status is allowed.
    for (const int status : statuses) EXPECT_TRUE(status == 200 || status == 503) << status;
    for (const std::string& body : bodies) {
        EXPECT_EQ(Parse(body)["error"], "the book is being written; try again");
    }
    EXPECT_EQ(Parse(Get(port, "/api/moves?line=e4,e5").body),
              CommandLineJson(dir_, {book_, "e4", "e5"}));
    EXPECT_TRUE(server_->Running());
}

TEST_F(Explorer, LogsOneLinePerRequestAndEndsCleanlyOnSigintAndSigterm) {
    const int port = server_->Port();
    EXPECT_EQ(Get(port, "/api/stats").status, 200);
    EXPECT_EQ(Get(port, "/nowhere").status, 404);
    // The server is ended before its log is read, so both lines have been written by then.
    EXPECT_EQ(server_->EndBy(SIGINT), 0);
    const std::string log = server_->Log();
    EXPECT_NE(log.find("127.0.0.1 \"GET /api/stats HTTP/1.1\" 200 "), std::string::npos) << log;
    EXPECT_NE(log.find("127.0.0.1 \"GET /nowhere HTTP/1.1\" 404 "), std::string::npos) << log;
    // Exactly two: neither the start on a loopback address nor the end by a signal adds a line.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;

    // Also tries the form with an equals sign, and that the first server left the book free to be
    // opened again.
    Server again(dir_, {"--serve", book_, "--port=0"});
    ASSERT_GT(again.Port(), 0);
    EXPECT_EQ(again.EndBy(SIGTERM), 0);
}

TEST(ExplorerStart, RefusesWhatIsNoBookAndAPortInUse) {
    const std::string dir = ScratchDir();
    WriteFileBytes(dir + "/notes.txt", "no book\n");
    Server noBook(dir, {"--serve", "notes.txt", "--port", "0"});
    // The program ended without printing, so the constructor met end of file on the pipe.
    EXPECT_EQ(noBook.FirstLine(), "");
    EXPECT_EQ(noBook.Wait(), 3);
    EXPECT_EQ(noBook.Log(),
              "moxbook-info: \"notes.txt\" is not a sound book file; moxbook-info --check "
              "\"notes.txt\" tells why\n");

    const std::string book = ExamplesBookIn(dir, EXAMPLES_DIR);
    Server first(dir, {"--serve", book, "--port", "0"});
    ASSERT_GT(first.Port(), 0);
    // The first server still holds this port when the second asks for it.
    Server second(dir, {"--serve", book, "--port", std::to_string(first.Port())});
    EXPECT_EQ(second.FirstLine(), "");
    EXPECT_EQ(second.Wait(), 1);
    // A search from position 0 only, which makes it a test of the beginning; the rest of the
    // message is left open.
    EXPECT_EQ(
        second.Log().rfind(
            "moxbook-info: cannot listen on 127.0.0.1 port " + std::to_string(first.Port()), 0),
        0u)
        << second.Log();
}

TEST(ExplorerStart, AWiderAddressIsWarnedOf) {
    const std::string dir = ScratchDir();
    const std::string book = ExamplesBookIn(dir, EXAMPLES_DIR);
    Server wide(dir, {"--serve", book, "--port", "0", "--bind", "0.0.0.0"});
    ASSERT_GT(wide.Port(), 0) << wide.Log();
    // It listens on all addresses but prints the loopback one, which a browser on this machine can
    // open.
    EXPECT_EQ(wide.FirstLine(), "http://127.0.0.1:" + std::to_string(wide.Port()) + "/");
    // The log is read as soon as the address line has come, so the warning has to be written
    // before that line.
    EXPECT_EQ(wide.Log(),
              "moxbook-info: Warning: listening on 0.0.0.0: other machines can reach the "
              "explorer and read the book\n");
    EXPECT_EQ(Get(wide.Port(), "/api/stats").status, 200);
    // The Host check holds on the wider address too.
    EXPECT_EQ(Get(wide.Port(), "/api/stats", {{"Host", "rebound.example"}}).status, 421);
    EXPECT_EQ(wide.EndBy(SIGTERM), 0);
}

}  // namespace
}  // namespace app::test
