#pragma once
// Character input for the PGN lexer: one character at a time, with a line
// counter and push-back of up to 16 characters.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class File;
}

namespace pgn {

// Character classes (ASCII only; no byte above 127 is a letter).
bool IsLetter(int c);
bool IsDigit(int c);

class CharSource {
public:
    virtual ~CharSource() = default;
    // 1 plus the number of line feeds delivered and not pushed back.
    virtual std::int64_t Line() const = 0;
    // The next character, 0..255, or -1 at the end of input (again and again).
    virtual int Get() = 0;
    // Pushes back the character Get delivered last; ignored when 16 are pending.
    virtual void Unget() = 0;
    // True when the input ended because reading it failed (an I/O error or
    // damaged data) rather than at its true end.
    virtual bool Failed() const { return false; }
};

// The buffer, push-back and line counting over bytes that a derived class
// supplies in blocks through Fill. The buffer keeps the last 16 characters
// delivered in front of the bytes of each new block, so that a push-back is
// a step back in it.
class BufferedCharSource : public CharSource {
public:
    // Bytes asked of Fill at a time (fewer while a byte-order mark is looked for).
    static constexpr std::size_t kBlockSize = 64 * 1024;

    std::int64_t Line() const override { return line_; }
    // Inline, so that a caller that knows the source is buffered (the lexer)
    // can call them without the virtual dispatch.
    int Get() override {
        if (pos_ < end_) {
            const int c = data_[pos_++];
            if (pos_ > furthest_) furthest_ = pos_;
            if (c == '\n') ++line_;
            return c;
        }
        return GetBeyondBuffer();
    }
    void Unget() override {
        // Only the last 16 characters delivered can be delivered again; a
        // push-back beyond them (16 pending, or more than were ever read) is
        // ignored. Past the bytes, the ends delivered are stepped back over.
        if (pos_ <= floor_ || furthest_ - pos_ >= kPushBack) return;
        --pos_;
        if (pos_ < end_ && data_[pos_] == '\n') --line_;
    }
    bool Failed() const override { return failed_; }

    // The characters that the next Get calls deliver and that are in the
    // buffer already: AheadCount() of them from Ahead(). None when the next
    // character needs a read (or is an end). A scan over them, then Advance,
    // does what calls of Get would, at the speed of memory.
    const unsigned char* Ahead() const { return data_ + pos_; }
    std::size_t AheadCount() const { return pos_ < end_ ? end_ - pos_ : 0; }
    // Delivers the next `count` (at most AheadCount()) characters at once;
    // `lineFeeds` of them are line feeds.
    void Advance(std::size_t count, std::int64_t lineFeeds) {
        pos_ += count;
        if (pos_ > furthest_) furthest_ = pos_;
        line_ += lineFeeds;
    }

    // Bytes of the input taken so far, a skipped byte-order mark included:
    // one past the furthest byte ever delivered (push-back does not count).
    std::int64_t BytesTaken() const {
        return start_ + static_cast<std::int64_t>(furthest_ < end_ ? furthest_ : end_);
    }
    // True once a read found the end of the input (or failed).
    bool EndSeen() const { return endSeen_; }

protected:
    BufferedCharSource() = default;
    // A source whose text starts on line `firstLine`; without `skipMark` a
    // byte-order mark at its start is read as text (the source then holds a
    // later part of a file).
    BufferedCharSource(std::int64_t firstLine, bool skipMark)
        : line_(firstLine), started_(!skipMark) {}
    // Fills `buffer` with up to `capacity` further bytes: the count, 0 at the
    // end of input, -1 when reading failed. It may deliver fewer bytes than
    // asked at any time. After 0 it is called again on the next read and
    // must again return 0 (or bytes that have since arrived); after -1 it is
    // not called again.
    virtual std::int64_t Fill(unsigned char* buffer, std::size_t capacity) = 0;

private:
    static constexpr std::size_t kPushBack = 16;
    // Get once the buffer's bytes are delivered (or before the first read):
    // the byte-order mark test, an end pushed back, or the next block.
    int GetBeyondBuffer();
    // Reads the next block behind the characters kept; false at the end of
    // input or after a failure.
    bool Refill();

    std::int64_t line_ = 1;
    std::vector<unsigned char> buffer_;
    unsigned char* data_ = nullptr;  // buffer_'s bytes
    // Indexes into the buffer. From end_ on, each index stands for an end
    // (-1) delivered: pos_ beyond end_ has delivered ends, furthest_ beyond
    // pos_ has delivered characters pushed back.
    std::size_t pos_ = 0;       // the next character to deliver
    std::size_t furthest_ = 0;  // one past the furthest character delivered
    std::size_t end_ = 0;       // one past the last byte in the buffer
    std::size_t floor_ = 0;     // nothing before it can be delivered again
    std::int64_t start_ = 0;    // the input's byte offset of buffer_[0]
    bool started_ = false;      // the byte-order mark test has been made
    bool failed_ = false;
    bool endSeen_ = false;
};

// Reads an open file, not owned; the caller opens it before and closes it after.
class FileCharSource : public BufferedCharSource {
public:
    explicit FileCharSource(platform::File* file) : file_(file) {}

protected:
    std::int64_t Fill(unsigned char* buffer, std::size_t capacity) override;

private:
    platform::File* file_;
};

// Reads a text held in memory (tests and fuzzing).
class StringCharSource : public BufferedCharSource {
public:
    explicit StringCharSource(std::string text) : text_(std::move(text)) {}

protected:
    std::int64_t Fill(unsigned char* buffer, std::size_t capacity) override;

private:
    std::string text_;
    std::size_t pos_ = 0;
};

}  // namespace pgn
