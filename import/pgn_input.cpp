#include "import/pgn_input.h"

#include <cerrno>

#include "pgn/stream_char_source.h"

namespace app {

bool PgnInput::Open(const std::string& path) {
    source_.reset();
    stream_.reset();
    openError_.clear();
    const bool opened = path == kStandardInput ? file_.OpenStandardInput()
                                               : file_.Open(path, platform::File::Mode::ReadOnly);
    if (!opened) {
        openError_ = platform::ErrorText(errno);
        return false;
    }
    length_ = file_.Length();
    platform::Compression compression = platform::Compression::None;
    stream_ = platform::MakeByteStreamByContent(&file_, compression);
    compressed_ = compression != platform::Compression::None;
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
