/*
 * Sends text through C stdio to standard output or standard error with a flush per call;
 * ShowMessage hands its text to an installed sink instead, when there is one.
 */
#include "platform/console.h"

#include <signal.h>

#include <cstdio>
#include <utility>

namespace platform {

namespace {

void WriteAll(std::FILE* stream, std::string_view text, bool lineFeed) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
    if (lineFeed) std::fputc('\n', stream);
    std::fflush(stream);
}

// Built at first use, so a message shown during the static initialisation of another file still
// finds a valid, empty sink.
MessageSink& Sink() {
    static MessageSink sink;
    return sink;
}

}  // namespace

void WriteOutLine(std::string_view line) { WriteAll(stdout, line, true); }

void WriteErrLine(std::string_view line) { WriteAll(stderr, line, true); }

void WriteErr(std::string_view text) { WriteAll(stderr, text, false); }

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

void ShowMessage(const std::string& text) {
    if (Sink()) {
        Sink()(text);
    } else {
        WriteErrLine(text);
    }
}

MessageSink SetMessageSink(MessageSink sink) { return std::exchange(Sink(), std::move(sink)); }

}  // namespace platform
