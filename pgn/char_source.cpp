#include "pgn/char_source.h"

#include <algorithm>
#include <cstring>

#include "platform/file.h"

namespace pgn {

bool IsLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsDigit(int c) { return c >= '0' && c <= '9'; }


bool BufferedCharSource::Refill() {
    if (failed_) return false;
    if (buffer_.empty()) buffer_.resize(kBlockSize);
    // Keep any bytes not yet delivered (only while looking for the byte-order
    // mark can there be some) at the front.
    const std::size_t kept = bufferEnd_ - bufferPos_;
    taken_ += static_cast<std::int64_t>(bufferPos_);
    if (kept > 0 && bufferPos_ > 0) std::memmove(buffer_.data(), buffer_.data() + bufferPos_, kept);
    bufferPos_ = 0;
    bufferEnd_ = kept;
    const std::int64_t n = Fill(buffer_.data() + kept, buffer_.size() - kept);
    if (n <= 0) endSeen_ = true;
    if (n < 0) {
        failed_ = true;
        return false;
    }
    bufferEnd_ = kept + static_cast<std::size_t>(std::min<std::int64_t>(
                            n, static_cast<std::int64_t>(buffer_.size() - kept)));
    return n > 0;
}

int BufferedCharSource::NextByte() {
    if (!started_) {
        // A UTF-8 byte-order mark at the very start is no part of the text.
        // Fill may deliver fewer bytes than asked, so gather three first.
        started_ = true;
        while (bufferEnd_ - bufferPos_ < 3 && Refill()) {
        }
        static constexpr unsigned char kMark[3] = {0xEF, 0xBB, 0xBF};
        if (bufferEnd_ - bufferPos_ >= 3 &&
            std::memcmp(buffer_.data() + bufferPos_, kMark, sizeof kMark) == 0) {
            bufferPos_ += 3;
        }
    }
    // At the end each later call asks the input again; after a failure it
    // stays at the end.
    while (bufferPos_ == bufferEnd_) {
        if (!Refill()) return -1;
    }
    return buffer_[bufferPos_++];
}

std::int64_t FileCharSource::Fill(unsigned char* buffer, std::size_t capacity) {
    if (file_ == nullptr) return -1;
    return file_->Read(buffer, capacity);
}

std::int64_t StringCharSource::Fill(unsigned char* buffer, std::size_t capacity) {
    const std::size_t n = std::min(capacity, text_.size() - pos_);
    std::memcpy(buffer, text_.data() + pos_, n);
    pos_ += n;
    return static_cast<std::int64_t>(n);
}

}  // namespace pgn
