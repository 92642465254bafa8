#pragma once
// A bit for each block of a book, by block index ((pos - 64) / 512): which
// blocks are edge blocks. Read for every record at each open, so a bit is a
// shift and a mask of a word, nothing more.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace book::internal {

class BlockBits {
public:
    std::size_t size() const { return size_; }
    bool operator[](std::size_t index) const {
        return (words_[index / 64] >> (index % 64) & 1) != 0;
    }
    // True when `index` is below size() and its bit is set.
    bool Has(std::size_t index) const { return index < size_ && (*this)[index]; }
    // `size` bits, all clear.
    void Assign(std::size_t size) {
        words_.assign(size / 64 + 1, 0);
        size_ = size;
    }
    // Sets the bit of `index`, growing to take it in.
    void Set(std::size_t index) {
        if (index >= size_) {
            words_.resize(index / 64 + 1, 0);
            size_ = index + 1;
        }
        words_[index / 64] |= std::uint64_t{1} << (index % 64);
    }
    // Sets the bit of `index`, below size(); several threads may set bits
    // at once this way.
    void SetShared(std::size_t index) {
        std::atomic_ref<std::uint64_t>(words_[index / 64])
            .fetch_or(std::uint64_t{1} << (index % 64), std::memory_order_relaxed);
    }
    void Clear() {
        words_.clear();
        size_ = 0;
    }

private:
    std::vector<std::uint64_t> words_;
    std::size_t size_ = 0;
};

}  // namespace book::internal
