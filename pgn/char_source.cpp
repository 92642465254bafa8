#include "pgn/char_source.h"

#include <algorithm>
#include <cstring>

#include "platform/file.h"

namespace pgn {

bool IsLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

bool BufferedCharSource::Refill() {
    if (failed_) return false;
    if (buffer_.empty()) {
        buffer_.resize(kPushBack + kBlockSize);
        data_ = buffer_.data();
    }
    // Nothing is pending here. Keep the last 16 bytes delivered, for
    // push-back, and any bytes not yet delivered (only while a byte-order
    // mark is looked for can there be some) at the front.
    const std::size_t delivered = std::min(pos_, end_);
    const std::size_t keepFrom =
        std::max(floor_, delivered > kPushBack ? delivered - kPushBack : 0);
    if (keepFrom > 0) {
        std::memmove(data_, data_ + keepFrom, end_ - keepFrom);
        start_ += static_cast<std::int64_t>(keepFrom);
        pos_ -= keepFrom;
        furthest_ -= keepFrom;
        end_ -= keepFrom;
        floor_ = 0;  // keepFrom is never below it
    }
    const std::size_t capacity = kBlockSize - (end_ - std::min(pos_, end_));
    const std::int64_t n = Fill(data_ + end_, capacity);
    if (n <= 0) endSeen_ = true;
    if (n < 0) {
        failed_ = true;
        return false;
    }
    if (n == 0) return false;
    if (pos_ > end_) {
        // Ends were delivered before these bytes came: they are no longer
        // delivered again, and nothing before them is.
        pos_ = end_;
        furthest_ = end_;
        floor_ = end_;
    }
    end_ +=
        static_cast<std::size_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(capacity)));
    return true;
}

int BufferedCharSource::GetBeyondBuffer() {
    if (!started_) {
        // A UTF-8 byte-order mark at the very start is no part of the text.
        // Fill may deliver fewer bytes than asked, so gather three first.
        started_ = true;
        while (end_ - pos_ < 3 && Refill()) {
        }
        static constexpr unsigned char kMark[3] = {0xEF, 0xBB, 0xBF};
        if (end_ - pos_ >= 3 && std::memcmp(data_ + pos_, kMark, sizeof kMark) == 0) {
            pos_ += 3;
            furthest_ = pos_;
            floor_ = pos_;
        }
        if (pos_ < end_) return Get();
    }
    // An end pushed back is delivered again without asking the input.
    if (pos_ < furthest_) {
        ++pos_;
        return -1;
    }
    // At the end each later call asks the input again; after a failure it
    // stays at the end.
    if (Refill()) return Get();
    furthest_ = ++pos_;
    return -1;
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
