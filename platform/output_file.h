#pragma once
// A program's output file, written whole from its start. What the name
// finally is decides how it is written:
//
// - the file that standard output already is (same device and inode as
//   descriptor 1, as /dev/stdout redirected to a file), or standard output
//   asked for outright: the bytes go to descriptor 1 as they come;
// - a regular file, or no file yet (symbolic links followed to their final
//   target): the bytes go to a temporary file beside the target, created
//   exclusively and never through a link, which is renamed over the target
//   once whole and synced; a link stays a link, and a failure leaves what
//   was there;
// - anything else (a pipe, a FIFO, a character device): opened write-only
//   and written directly, never renamed over.
//
// Every call reports failure by its result, a Status with the system's
// error in it; none throws. An output given up, or destroyed before Finish,
// removes its temporary file.
//
// Thread rules: one thread at a time.

#include <cstddef>
#include <string>

#include "platform/status.h"

namespace platform {

class OutputFile {
public:
    enum class Kind { Closed, StandardOutput, Replacement, Direct };

    OutputFile() = default;
    ~OutputFile() { Abandon(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes to standard output.
    void OpenStandardOutput();
    // Opens `path` by the rules above. A failure: nothing was made, and its
    // error says why (EISDIR when the final target is a folder; a FIFO's
    // open waits for a reader, as every writer's does).
    Status Open(const std::string& path);
    // All bytes written, or a failure.
    Status Write(const void* data, std::size_t size);
    // Completes the output: a replacement is synced, given the mode of the
    // file it replaces, closed, renamed over its target and its folder
    // synced; a direct output is closed. A failure when a step failed: a
    // replacement that did not reach its target is removed.
    Status Finish();
    // Gives up: the temporary file, if any, is closed and removed.
    void Abandon();

    Kind GetKind() const { return kind_; }
    bool ToStandardOutput() const { return kind_ == Kind::StandardOutput; }
    // The temporary file of a replacement ("OUT.part1234"), else empty.
    const std::string& TemporaryPath() const { return temporary_; }

private:
    // The failure for errno (EIO when it is 0).
    static Status Fail();
    Status OpenReplacement(const std::string& target);

    Kind kind_ = Kind::Closed;
    int fd_ = -1;
    std::string target_;     // the replacement's final target
    std::string temporary_;  // the replacement's temporary file
    bool targetExists_ = false;
    unsigned targetMode_ = 0;
};

}  // namespace platform
