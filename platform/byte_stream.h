#pragma once
// Sequential byte input from a file, decompressed on the way when the file is
// compressed. One stream reads one file front to back; it is not copyable.
//
// Thread rules: a stream is one thread's at a time (an import's reading
// thread); streams of different files run side by side.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace platform {

class File;

// The compressed formats understood.
enum class Compression {
    None,   // plain bytes
    Gzip,   // .gz: one or more gzip members
    Bzip2,  // .bz2: one or more bzip2 streams
    Xz,     // .xz: one or more xz streams, with stream padding
    Zstd,   // .zst: one or more zstd frames, skippable frames included
};

// The compression that `path` asks for by its ending (.gz, .bz2, .xz, .zst,
// letter case ignored); None for every other name.
Compression CompressionOfName(std::string_view path);

// The first bytes that tell a compressed file from plain text.
constexpr std::size_t kMagicBytes = 6;
// The compression that a file's first `size` bytes show: gzip 1f 8b 08,
// bzip2 "BZh" and a block size 1 to 9, xz fd "7zXZ" 00, zstd 28 b5 2f fd or
// a skippable frame (5? 2a 4d 18). None for anything else, fewer bytes
// included: plain text never starts so.
Compression CompressionOfBytes(const unsigned char* bytes, std::size_t size);

class ByteStream {
public:
    ByteStream() = default;
    virtual ~ByteStream() = default;
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;

    // Reads up to `size` further bytes (decompressed) into `buffer`: the count,
    // at least 1 while bytes remain; 0 at the true end of the input, again and
    // again; -1 when reading the file failed or the compressed data are
    // damaged or cut short, again and again. The bytes delivered before a
    // failure are sound as far as the format lets us tell.
    [[nodiscard]] virtual std::int64_t Read(void* buffer, std::size_t size) = 0;

    // Bytes of the underlying file consumed so far (compressed bytes when the
    // file is compressed), counted from the start of the file; for progress.
    virtual std::int64_t SourcePosition() const = 0;

    // True when a Read now would wait for the file (a pipe, FIFO or
    // terminal that has had nothing for `milliseconds`); a decoder's output
    // held back may make it true early, never for a regular file.
    virtual bool WouldWait(int milliseconds = 0) const = 0;
};

// A stream over `file`, read from its current position on. The file is not
// owned and must stay open while the stream is used. nullptr when the
// decompressor can't be set up.
std::unique_ptr<ByteStream> MakeByteStream(File* file, Compression compression);

// A stream over `file`, read from its current position on, decompressed
// when its first bytes are those of a compressed format (CompressionOfBytes),
// whatever the file's name; a pipe too, since the bytes read to tell are
// delivered again. `compression` is set to the format found. A file whose
// first bytes can't be read gives a plain stream that fails. nullptr when
// the decompressor can't be set up.
std::unique_ptr<ByteStream> MakeByteStreamByContent(File* file, Compression& compression);

}  // namespace platform
