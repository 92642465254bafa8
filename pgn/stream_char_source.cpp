/*
 * Refills the base class's buffer from the byte stream, handing its result back unchanged.
 */
#include "pgn/stream_char_source.h"

#include "platform/byte_stream.h"

namespace pgn {

std::int64_t StreamCharSource::Fill(unsigned char* buffer, std::size_t capacity) {
    return stream_->Read(buffer, capacity);
}

}  // namespace pgn
