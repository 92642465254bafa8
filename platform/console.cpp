#include "platform/console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace platform {

namespace {

void WriteAll(std::FILE* stream, std::string_view text, bool lineFeed) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
    if (lineFeed) std::fputc('\n', stream);
    std::fflush(stream);
}

MessageSink& Sink() {
    static MessageSink sink;
    return sink;
}

}  // namespace

bool OpenClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lower descriptors are open by now: the lowest free one is fd.
        int opened;
        do {
            opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        } while (opened < 0 && errno == EINTR);
        if (opened < 0) return false;
        if (opened != fd) {
            const bool moved = ::dup2(opened, fd) == fd;
            const int error = errno;
            ::close(opened);
            errno = error;
            if (!moved) return false;
        }
    }
    return true;
}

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
