#include "info/info_server.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "book/opening_book.h"
#include "chess/position.h"
#include "cli/exit_codes.h"
#include "cli/open_book.h"
#include "info/book_info.h"
#include "info/explorer_assets.h"
#include "info/info_json.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/text.h"

namespace app {

namespace {

using json = nlohmann::ordered_json;

// Limits on what a request may carry.
constexpr std::size_t kMaxTarget = 4096;    // the request's path and query
constexpr std::size_t kMaxLineMoves = 400;  // moves of a line
constexpr std::size_t kMaxFen = 120;        // characters of a FEN
constexpr std::size_t kMaxBody = 1024;      // a GET has none
constexpr int kWorkerThreads = 8;

constexpr const char* kBusyText = "the book is being written; try again";

// The book, kept open between requests but locked only while one is
// answered. Requests take turns: one book, one view.
class LockedBook {
public:
    explicit LockedBook(std::string path) : path_(std::move(path)) {}

    // Runs `answer` on the book under the reader's lock. The book is opened
    // again when the file changed since the last request (its size, change
    // time or identity), so a finished import shows at once.
    JsonReport Use(const std::function<JsonReport(book::OpeningBook&)>& answer) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (book_.IsOpen()) {
            if (!book_.RetakeReadLock()) return Busy();
            if (!SameFile()) {
                book_.CloseBook();
                indexed_ = false;
                summary_.reset();
            }
        }
        if (!book_.IsOpen()) {
            std::string message;
            const int code = cli::OpenBookToRead(book_, path_, message);
            if (code == cli::kExitLocked) return Busy();
            if (code != cli::kExitOk) {
                JsonReport report;
                report.exitCode = code;
                report.failure = ReportFailure::NotOpened;
                report.errors.push_back(message);
                return report;
            }
            (void)platform::StampOfPath(path_, seen_);
        }
        JsonReport report = answer(book_);
        book_.ReleaseReadLock();
        return report;
    }

private:
    static JsonReport Busy() {
        JsonReport report;
        report.exitCode = cli::kExitLocked;
        report.failure = ReportFailure::Locked;
        report.errors.push_back(kBusyText);
        return report;
    }
    bool SameFile() const {
        platform::FileStamp now;
        return platform::StampOfPath(path_, now) && now == seen_;
    }

public:
    // The index of the book's positions, made on the first use after each
    // opening; only from within Use. Null for a book too large to index.
    const PositionIndex* Index() {
        if (!indexed_) {
            indexed_ = true;
            indexReady_ = index_.Build(book_);
        }
        return indexReady_ ? &index_ : nullptr;
    }

    // The book's figures, counted on the first use after each opening (a
    // walk of every chain: on a big book it takes a while); only from
    // within Use.
    JsonReport Summary(const std::string& name) {
        if (!summary_) summary_ = std::make_unique<JsonReport>(JsonSummary(book_, name));
        return *summary_;
    }

private:
    std::string path_;
    std::mutex mutex_;
    std::unique_ptr<JsonReport> summary_;
    book::OpeningBook book_;
    platform::FileStamp seen_;
    PositionIndex index_;
    bool indexed_ = false;
    bool indexReady_ = false;
};

void SendJson(httplib::Response& response, int status, const json& document) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(JsonText(document, false), "application/json; charset=utf-8");
}

void SendError(httplib::Response& response, int status, const std::string& kind,
               const std::string& message) {
    if (status == 503) response.set_header("Retry-After", "1");
    SendJson(response, status, json{{"error", message}, {"kind", kind}, {"status", status}});
}

// The answer to a report: its document, or the error it met.
void SendReport(httplib::Response& response, const JsonReport& report) {
    const std::string message = report.errors.empty() ? std::string() : report.errors.front();
    switch (report.failure) {
        case ReportFailure::None:
            SendJson(response, 200, report.document);
            return;
        case ReportFailure::BadMove:
            SendError(response, 400, "bad_move", message);
            return;
        case ReportFailure::BadFen:
            SendError(response, 400, "bad_fen", message);
            return;
        case ReportFailure::NotInBook:
            SendError(response, 404, "not_in_book", message);
            return;
        case ReportFailure::NoLine:
            SendError(response, 404, "no_line", message);
            return;
        case ReportFailure::Locked:
            SendError(response, 503, "busy", message);
            return;
        case ReportFailure::Damaged:
            SendError(response, 500, "damaged", message);
            return;
        case ReportFailure::NotOpened:
            SendError(response, 500, "not_opened", message);
            return;
    }
}

// The moves of `text`, split at commas; false when there are too many.
bool SplitLine(const std::string& text, std::vector<std::string>& moves) {
    moves.clear();
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string move = text.substr(start, end - start);
        while (!move.empty() && move.front() == ' ') move.erase(move.begin());
        while (!move.empty() && move.back() == ' ') move.pop_back();
        if (!move.empty()) moves.push_back(move);
        if (moves.size() > kMaxLineMoves) return false;
        start = end + 1;
    }
    return true;
}

bool IsLoopback(const std::string& address) {
    return address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}

bool IsAnyAddress(const std::string& address) { return address == "0.0.0.0" || address == "::"; }

bool IsAddressLiteral(const std::string& host) {
    unsigned char bytes[16];
    return ::inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// Whether the Host header names this server: the bound address or
// localhost, with our port if any. A name that resolves elsewhere (DNS
// rebinding) is refused. On a wildcard address, any address literal goes.
bool HostAllowed(const std::string& header, const std::string& bind, int port) {
    std::string host = header;
    std::string portText;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string::npos) return false;
        portText = host.size() > close + 1 && host[close + 1] == ':' ? host.substr(close + 2) : "";
        if (host.size() > close + 1 && host[close + 1] != ':') return false;
        host = host.substr(1, close - 1);
    } else if (const std::size_t colon = host.rfind(':'); colon != std::string::npos) {
        portText = host.substr(colon + 1);
        host = host.substr(0, colon);
        if (portText.empty()) return false;
    }
    if (!portText.empty() && portText != std::to_string(port)) return false;
    host = platform::ToLower(host);
    if (host == "localhost" || host == platform::ToLower(bind)) return true;
    return IsAnyAddress(bind) && IsAddressLiteral(host);
}

std::string RequestLine(const httplib::Request& request) {
    std::string target = request.target.empty() ? request.path : request.target;
    if (target.size() > 200) target = target.substr(0, 200) + "...";
    for (char& c : target) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == 0x7f) c = '?';
    }
    return request.method + " " + target + " " + request.version;
}

thread_local std::chrono::steady_clock::time_point requestStart;

// Ends the server on SIGINT or SIGTERM: the signals are blocked in every
// thread and taken here, so no handler runs amid the server's work.
class SignalWatch {
public:
    ~SignalWatch() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    void Start(httplib::Server& server) {
        thread_ = std::thread([this, &server] {
            while (!done_) {
                if (signals_.Wait(100)) {
                    // A signal that came before the listening began would
                    // find nothing to stop: the stop waits for it.
                    while (!server.is_running() && !done_) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    server.stop();
                    return;
                }
            }
        });
    }

private:
    platform::TerminationSignals signals_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace

int RunExplorer(const ExplorerOptions& options, std::ostream& out, std::ostream& err) {
    std::mutex logMutex;
    auto logLine = [&](const std::string& line) {
        std::lock_guard<std::mutex> guard(logMutex);
        err << line << '\n';
        err.flush();
    };
    LockedBook book(options.book);
    {
        // The book must be one at the start; later a request that meets a
        // writer is only answered 503.
        book::OpeningBook probe;
        std::string message;
        const int code = cli::OpenBookToRead(probe, options.book, message);
        if (code != cli::kExitOk) {
            logLine("moxbook-info: " + message);
            return code;
        }
    }
    // The index of positions and the figures are made now, so that the
    // first requests are as quick as the others.
    book.Use([&](book::OpeningBook&) {
        book.Index();
        return book.Summary(options.book);
    });
    platform::IgnoreBrokenPipe();
    SignalWatch signalWatch;  // before any thread starts, so all inherit the mask

    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    // The library's default also sets SO_REUSEPORT, which would let a second
    // explorer share the port (and answer for another book): address reuse only.
    server.set_socket_options([](socket_t socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Headers and body leave at once, not after the client's delayed ack.
    server.set_tcp_nodelay(true);
    server.set_payload_max_length(kMaxBody);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    server.set_keep_alive_timeout(2);
    server.set_keep_alive_max_count(100);
    server.set_default_headers({
        {"Content-Security-Policy", "default-src 'self'"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
    });
    int port = 0;
    server.set_pre_routing_handler(
        [&](const httplib::Request& request, httplib::Response& response) {
            requestStart = std::chrono::steady_clock::now();
            using Result = httplib::Server::HandlerResponse;
            if (!HostAllowed(request.get_header_value("Host"), options.bind, port)) {
                SendError(response, 421, "bad_host",
                          "the Host header must name " + options.bind + " or localhost");
                return Result::Handled;
            }
            if (request.target.size() > kMaxTarget) {
                SendError(response, 414, "too_long", "the request is longer than 4096 characters");
                return Result::Handled;
            }
            if (request.method != "GET" && request.method != "HEAD") {
                response.set_header("Allow", "GET, HEAD");
                SendError(response, 405, "bad_method", "only GET and HEAD are answered");
                return Result::Handled;
            }
            return Result::Unhandled;
        });
    server.set_logger([&](const httplib::Request& request, const httplib::Response& response) {
        const double ms = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - requestStart)
                              .count();
        logLine(platform::Format("%s \"%s\" %d %zu %.1fms", request.remote_addr.c_str(),
                                 RequestLine(request).c_str(), response.status,
                                 response.body.size(), ms));
    });

    std::size_t assetCount = 0;
    const ExplorerAsset* assets = ExplorerAssets(assetCount);
    for (std::size_t i = 0; i < assetCount; ++i) {
        const ExplorerAsset asset = assets[i];
        server.Get(std::string(asset.path),
                   [asset](const httplib::Request&, httplib::Response& response) {
                       response.set_header("Cache-Control", "no-cache");
                       response.set_content(asset.body.data(), asset.body.size(),
                                            std::string(asset.type).c_str());
                   });
    }
    server.Get("/api/stats", [&](const httplib::Request&, httplib::Response& response) {
        SendReport(response,
                   book.Use([&](book::OpeningBook&) { return book.Summary(options.book); }));
    });
    server.Get("/api/moves", [&](const httplib::Request& request, httplib::Response& response) {
        std::vector<std::string> moves;
        if (!SplitLine(request.get_param_value("line"), moves)) {
            SendError(response, 400, "line_too_long",
                      platform::Format("the line has more than %zu moves", kMaxLineMoves));
            return;
        }
        SendReport(response, book.Use([&](book::OpeningBook& open) {
            return JsonMoves(open, options.book, moves);
        }));
    });
    std::mutex walkMutex;
    server.Get("/api/fen", [&](const httplib::Request& request, httplib::Response& response) {
        const std::string fen = request.get_param_value("fen");
        if (fen.empty()) {
            SendError(response, 400, "bad_fen", "the request names no position: fen=FEN");
            return;
        }
        if (fen.size() > kMaxFen) {
            SendError(response, 400, "bad_fen",
                      platform::Format("a FEN has at most %zu characters", kMaxFen));
            return;
        }
        chess::Position position;
        if (!position.SetFromFen(fen)) {
            SendError(response, 400, "bad_fen", "not a position in FEN: " + platform::Quoted(fen));
            return;
        }
        bool walk = false;
        JsonReport report = book.Use([&](book::OpeningBook& open) {
            const PositionIndex* index = book.Index();
            if (index == nullptr) {
                walk = true;
                return JsonReport();
            }
            return JsonPosition(open, options.book, fen, index);
        });
        if (walk) {
            // A book too large to index is walked whole (half a minute on
            // 2 GiB), on an opening of its own so that the other requests
            // go on meanwhile; one walk at a time.
            std::unique_lock<std::mutex> walking(walkMutex, std::try_to_lock);
            if (!walking.owns_lock()) {
                SendError(response, 503, "busy",
                          "a lookup by position is walking the book; try again");
                return;
            }
            book::OpeningBook own;
            std::string message;
            const int code = cli::OpenBookToRead(own, options.book, message);
            if (code == cli::kExitLocked) {
                SendError(response, 503, "busy", kBusyText);
                return;
            }
            if (code != cli::kExitOk) {
                SendError(response, 500, "not_opened", message);
                return;
            }
            report = JsonPosition(own, options.book, fen);
        }
        SendReport(response, report);
    });
    server.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
        if (!response.body.empty()) return;
        if (response.status == 404) {
            SendError(response, 404, "unknown_path", "no such page: " + request.path);
        } else {
            SendError(response, response.status, "bad_request",
                      platform::Format("the request was refused (%d)", response.status));
        }
    });

    if (options.bindGiven && !IsLoopback(options.bind)) {
        logLine("moxbook-info: Warning: listening on " + options.bind +
                ": other machines can reach the explorer and read the book");
    }
    errno = 0;
    if (options.port == 0) {
        port = server.bind_to_any_port(options.bind);
        if (port < 0) port = 0;
    } else if (server.bind_to_port(options.bind, options.port)) {
        port = options.port;
    }
    if (port <= 0) {
        const int error = errno;
        logLine(platform::Format("moxbook-info: cannot listen on %s port %d", options.bind.c_str(),
                                 options.port) +
                (error != 0 ? ": " + platform::ErrorText(error) : std::string()));
        return cli::kExitProblem;
    }
    const bool v6 = options.bind.find(':') != std::string::npos;
    const std::string shown = IsAnyAddress(options.bind) ? std::string("127.0.0.1")
                              : v6                       ? "[" + options.bind + "]"
                                                         : options.bind;
    out << "http://" << shown << ":" << port << "/" << std::endl;
    if (!out) return cli::kExitOutput;
    signalWatch.Start(server);
    server.listen_after_bind();
    return cli::kExitOk;
}

}  // namespace app
