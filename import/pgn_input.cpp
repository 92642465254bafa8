/*
 * Opens a PGN input as three layers, the file, a byte stream chosen by its content and a character
 * source, each built on a pointer to the one below.
 */
#include "import/pgn_input.h"

#include <cerrno>

#include "pgn/stream_char_source.h"

namespace app {

platform::Status PgnInput::Open(const std::string& path) {
    // Torn down from the top before the file is opened again, so no layer outlives the one it
    // points to. A failed open leaves both null.
    source_.reset();
    stream_.reset();
    const platform::Status opened = path == kStandardInput
                                        ? file_.OpenStandardInput()
                                        : file_.Open(path, platform::File::Mode::ReadOnly);
    if (!opened) return opened;
    length_ = file_.Length();
    platform::Compression compression = platform::Compression::None;
    stream_ = platform::MakeByteStreamByContent(&file_, compression);
    compressed_ = compression != platform::Compression::None;
    if (stream_ == nullptr) {
        file_.Close();
        return platform::SystemFailure(ENOMEM);
    }
    source_ = std::make_unique<pgn::StreamCharSource>(stream_.get());
    return {};
}

// Needs a successful Open first: stream_ is used unchecked.
std::int64_t PgnInput::ReadBytes(unsigned char* buffer, std::size_t capacity) {
    return stream_->Read(buffer, capacity);
}

std::int64_t PgnInput::Position() const { return stream_->SourcePosition(); }

}  // namespace app
