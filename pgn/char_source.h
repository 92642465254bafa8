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

// The ring and line counting over bytes that a derived class supplies in
// blocks through Fill.
class BufferedCharSource : public CharSource {
public:
    // Bytes asked of Fill at a time (fewer while a byte-order mark is looked for).
    static constexpr std::size_t kBlockSize = 64 * 1024;

    std::int64_t Line() const override { return line_; }
    // Inline, so that a caller that knows the source is buffered (the lexer)
    // can call them without the virtual dispatch.
    int Get() override {
        int c;
        if (pending_ > 0) {
            --pending_;
            c = ring_[ringPos_];
        } else {
            c = started_ && bufferPos_ < bufferEnd_ ? buffer_[bufferPos_++] : NextByte();
            ring_[ringPos_] = c;
            if (held_ < kRing) ++held_;
        }
        if (c == '\n') ++line_;
        if (++ringPos_ == kRing) ringPos_ = 0;
        return c;
    }
    void Unget() override {
        // Only characters still in the ring can be delivered again; a push-back
        // beyond them (16 pending, or more than were ever read) is ignored.
        if (pending_ >= held_) return;
        ++pending_;
        ringPos_ = ringPos_ == 0 ? kRing - 1 : ringPos_ - 1;
        if (ring_[ringPos_] == '\n') --line_;
    }
    bool Failed() const override { return failed_; }

    // Bytes of the input taken so far, a skipped byte-order mark included:
    // one past the furthest byte ever delivered (push-back does not count).
    std::int64_t BytesTaken() const { return taken_ + static_cast<std::int64_t>(bufferPos_); }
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
    static constexpr int kRing = 16;
    int NextByte();
    // Reads the next block behind any bytes not yet delivered; false at the
    // end of input or after a failure.
    bool Refill();

    std::int64_t line_ = 1;
    int pending_ = 0;
    int ringPos_ = 0;
    int ring_[kRing] = {};
    int held_ = 0;  // characters in the ring, up to 16
    std::vector<unsigned char> buffer_;
    std::size_t bufferPos_ = 0;
    std::size_t bufferEnd_ = 0;
    std::int64_t taken_ = 0;  // bytes taken from earlier fills of the buffer
    bool started_ = false;    // the byte-order mark test has been made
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
