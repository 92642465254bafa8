/*
 * Opens a PGN file as a chain in which each layer points at the one before: the file, a byte
 * stream that decompresses by the name's ending, and a character source.
 */
#include "app/pgn_input.h"

#include <cerrno>

#include "pgn/stream_char_source.h"

namespace app {

bool PgnInput::Open(const std::string& path) {
    // Torn down from the top of the chain, since the source holds a pointer to the stream.
    source_.reset();
    stream_.reset();
    openError_.clear();
    if (!file_.Open(path, platform::File::Mode::ReadOnly)) {
        openError_ = platform::ErrorText(errno);
        return false;
    }
    length_ = file_.Length();
    const platform::Compression compression = platform::CompressionOfName(path);
    compressed_ = compression != platform::Compression::None;
    stream_ = platform::MakeByteStream(&file_, compression);
    if (stream_ == nullptr) {
        openError_ = platform::ErrorText(ENOMEM);
        file_.Close();
        return false;
    }
    source_ = std::make_unique<pgn::StreamCharSource>(stream_.get());
    return true;
}

std::int64_t PgnInput::ReadBytes(unsigned char* buffer, std::size_t capacity) {
    return stream_->Read(buffer, capacity);
}

std::int64_t PgnInput::Position() const { return stream_->SourcePosition(); }

}  // namespace app
