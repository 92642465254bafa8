#include "platform/bus_error.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/signal_safe.h"

namespace platform {

void WriteToStandardErrorNow(const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

namespace {

// The message and the code, made before the signal can come; the handler
// only reads them. A message armed again is written to the spare buffer and
// then published, so the handler never sees one half written.
struct Prepared {
    std::string text;
    int exitCode = 0;
};
Prepared g_prepared[2];
std::atomic<const Prepared*> g_current{nullptr};

void OnBusError(int) {
    const Prepared* prepared = g_current.load();
    if (prepared != nullptr) {
        WriteToStandardErrorNow(prepared->text);
    }
    ::_exit(prepared != nullptr ? prepared->exitCode : 128 + SIGBUS);
}

}  // namespace

void ExitOnBusError(std::string_view message, int exitCode) {
    Prepared& spare = g_current.load() == &g_prepared[0] ? g_prepared[1] : g_prepared[0];
    spare.text.assign(message);
    spare.text += '\n';
    spare.exitCode = exitCode;
    g_current.store(&spare);
    struct sigaction action {};
    action.sa_handler = OnBusError;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGBUS, &action, nullptr);
}

}  // namespace platform
