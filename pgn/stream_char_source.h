#pragma once
// A character source over a byte stream, such as the decompressed bytes of a
// compressed PGN file; line counting and push-back as for a plain file.

#include <cstddef>
#include <cstdint>

#include "pgn/char_source.h"

namespace platform {
class ByteStream;
}

namespace pgn {

// Reads `stream`, not owned; it must outlive the source. Failed() tells, once
// the input has ended, whether the stream failed (damaged or cut-short data,
// or a read error) rather than reached its true end.
class StreamCharSource : public BufferedCharSource {
public:
    explicit StreamCharSource(platform::ByteStream* stream) : stream_(stream) {}

protected:
    std::int64_t Fill(unsigned char* buffer, std::size_t capacity) override;

private:
    platform::ByteStream* stream_;
};

}  // namespace pgn
