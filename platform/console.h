#pragma once
// Console output, line by line. Every line is flushed at once, so standard
// output and standard error interleave in program order.
//
// Thread rules: the writes may come from any thread (the C streams lock each
// call). ShowMessage reads the sink that SetMessageSink replaces: replace it
// only while no other thread can show a message.

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Opens each of descriptors 0, 1 and 2 that is not open on /dev/null (0 for
// reading, 1 and 2 for writing), so that no file a program opens later
// becomes one of its standard streams and gets its messages written into
// it. Call it first, before anything is opened. False, with errno set, when
// /dev/null could not be opened.
[[nodiscard]] bool OpenClosedStandardStreams();

// Writes `line` and a line feed to standard output, then flushes. A write
// that fails (a full disk, a pipe that nobody reads any more) is let go:
// these writes report, and the work goes on without them.
void WriteOutLine(std::string_view line);
// Writes `line` and a line feed to standard error, then flushes.
void WriteErrLine(std::string_view line);
// Writes `text` as it stands to standard error, then flushes.
void WriteErr(std::string_view text);

// True when standard error is a terminal (a progress line may be drawn
// there).
bool StandardErrorIsTerminal();

// From now on a write to a pipe or socket that nobody reads any more fails
// (EPIPE) instead of ending the process with SIGPIPE.
void IgnoreBrokenPipe();

// SIGINT and SIGTERM taken by Wait instead of ending the process. Made on
// the main thread before any other thread starts, since threads inherit the
// blocked signals, so that no handler runs amid their work; the signals'
// earlier blocking comes back when it is destroyed. Wait may be called from
// one thread at a time.
class TerminationSignals {
public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;
    // Waits up to `milliseconds` for SIGINT or SIGTERM: true when one came.
    bool Wait(int milliseconds);

private:
    struct Masks;
    Masks* masks_;
};

// From now on a write past the file size limit (`ulimit -f`) fails (EFBIG),
// as on a full disk, instead of ending the process with SIGXFSZ.
void IgnoreFileSizeSignal();

// From now on an allocation that fails, on any thread, ends the process with
// `message` as a line on standard error and `exitCode`, after the files open
// for writing are written through to their storage (File::SyncAllWritable).
void ExitOnOutOfMemory(std::string_view message, int exitCode);

// A warning for the user that must not stop the work: one flushed line on
// standard error by default. Tests may route the lines elsewhere.
void ShowMessage(const std::string& text);
using MessageSink = std::function<void(const std::string&)>;
// Replaces the sink; an empty function restores the default. Returns the old one.
MessageSink SetMessageSink(MessageSink sink);

}  // namespace platform
