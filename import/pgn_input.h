#pragma once
// The input of one PGN file import: the file, opened read-only (standard
// input for the name "-"), and a character source over it that decompresses
// it on the way when its first bytes are those of gzip, bzip2, xz or zstd
// data, whatever its name. Any other file is read as it stands.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "pgn/char_source.h"
#include "platform/byte_stream.h"
#include "platform/file.h"
#include "platform/status.h"

namespace app {

class PgnInput {
public:
    PgnInput() = default;
    PgnInput(const PgnInput&) = delete;
    PgnInput& operator=(const PgnInput&) = delete;

    // The name that stands for standard input.
    static constexpr const char* kStandardInput = "-";

    // Opens `path` ("-": standard input), reading its first bytes to tell its
    // compression; a failure when it can't be opened (or a decompressor can't
    // be set up), and the input stays closed: its Reason() is the system's
    // words ("Is a directory").
    platform::Status Open(const std::string& path);

    // The characters of the text; valid while open.
    pgn::CharSource& Source() { return *source_; }
    // Instead of Source(), never both: the next bytes of the text (after
    // decompression) as the source would fill its buffer with them: the count,
    // 0 at the end, -1 when reading failed or the data are damaged.
    std::int64_t ReadBytes(unsigned char* buffer, std::size_t capacity);
    // True when the input is decompressed.
    bool IsCompressed() const { return compressed_; }
    // Bytes of the file read so far (compressed bytes for a compressed file)
    // and the file's length, taken when it was opened: for the percentage read.
    std::int64_t Position() const;
    std::int64_t Length() const { return length_; }
    // True when ReadBytes would wait for a pipe, FIFO or terminal that has
    // had nothing for `milliseconds`.
    bool WouldWait(int milliseconds = 0) const {
        return stream_ != nullptr && stream_->WouldWait(milliseconds);
    }
    // A read waiting on a pipe for more input ends, failed, once `stop` is
    // raised (nullptr: none); see platform::ReadStop.
    void SetReadStop(const platform::ReadStop* stop) { file_.SetReadStop(stop); }
    // Called on the reading thread when a read has waited a fifth of a
    // second for more input (see platform::File::SetWaitHook).
    void SetWaitHook(std::function<void()> hook) { file_.SetWaitHook(std::move(hook)); }

private:
    platform::File file_;
    std::unique_ptr<platform::ByteStream> stream_;  // plain bytes or decompressed
    std::unique_ptr<pgn::CharSource> source_;
    std::int64_t length_ = 0;
    bool compressed_ = false;
};

}  // namespace app
