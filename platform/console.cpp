/*
 * Writes the user's lines through the C streams and settles how the process meets closed standard
 * descriptors, signals and a lack of memory. Messages go through one replaceable sink, and to
 * standard error while that sink is empty. The ignored signals and the out-of-memory handler hold
 * for the whole process, whereas TerminationSignals changes the signal mask of the thread that
 * makes it.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "platform/file.h"
#include "platform/signal_safe.h"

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
            // close may change errno, so the outcome of dup2 is kept across it for the caller.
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

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

struct TerminationSignals::Masks {
    sigset_t signals{};
    sigset_t previous{};
};

TerminationSignals::TerminationSignals() : masks_(new Masks) {
    sigemptyset(&masks_->signals);
    sigaddset(&masks_->signals, SIGINT);
    sigaddset(&masks_->signals, SIGTERM);
    // A blocked signal stays pending until sigtimedwait takes it, so one that comes between two
    // calls of Wait is not lost.
    pthread_sigmask(SIG_BLOCK, &masks_->signals, &masks_->previous);
}

TerminationSignals::~TerminationSignals() {
    // This sets the calling thread's mask, so the object must be destroyed on the thread that made
    // it.
    pthread_sigmask(SIG_SETMASK, &masks_->previous, nullptr);
    delete masks_;
}

bool TerminationSignals::Wait(int milliseconds) {
    // 1500 milliseconds become 1 second and 500000000 nanoseconds; the nanosecond part must stay
    // below one second.
    const timespec wait{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000};
    return sigtimedwait(&masks_->signals, nullptr, &wait) > 0;
}

void IgnoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

namespace {

// Made before memory runs out; the handler only reads them.
std::string g_outOfMemoryText;
int g_outOfMemoryCode = 1;

// Runs inside the failed allocation, so it must not allocate; _exit also skips exit handlers and
// static destructors.
void OnOutOfMemory() {
    WriteToStandardErrorNow(g_outOfMemoryText);
    File::SyncAllWritable();
    ::_exit(g_outOfMemoryCode);
}

}  // namespace

void ExitOnOutOfMemory(std::string_view message, int exitCode) {
    // The text is complete before the handler that reads it is installed.
    g_outOfMemoryText.assign(message);
    g_outOfMemoryText += '\n';
    g_outOfMemoryCode = exitCode;
    std::set_new_handler(OnOutOfMemory);
}

void ShowMessage(const std::string& text) {
    if (Sink()) {
        Sink()(text);
    } else {
        WriteErrLine(text);
    }
}

MessageSink SetMessageSink(MessageSink sink) { return std::exchange(Sink(), std::move(sink)); }

}  // namespace platform
