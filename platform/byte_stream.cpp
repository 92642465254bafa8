#include "platform/byte_stream.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/file.h"
#include "platform/text.h"

namespace platform {

Compression CompressionOfName(std::string_view path) {
    auto endsWith = [path](std::string_view ending) {
        return path.size() > ending.size() &&
               EqualsNoCase(path.substr(path.size() - ending.size()), ending);
    };
    if (endsWith(".gz")) return Compression::Gzip;
    if (endsWith(".bz2")) return Compression::Bzip2;
    if (endsWith(".xz")) return Compression::Xz;
    if (endsWith(".zst")) return Compression::Zstd;
    return Compression::None;
}

Compression CompressionOfBytes(const unsigned char* bytes, std::size_t size) {
    auto startsWith = [bytes, size](std::initializer_list<unsigned char> magic) {
        return size >= magic.size() && std::equal(magic.begin(), magic.end(), bytes);
    };
    if (startsWith({0x1f, 0x8b, 0x08})) return Compression::Gzip;  // 8: deflate, the only method
    if (startsWith({'B', 'Z', 'h'}) && size > 3 && bytes[3] >= '1' && bytes[3] <= '9') {
        return Compression::Bzip2;
    }
    if (startsWith({0xfd, '7', 'z', 'X', 'Z', 0x00})) return Compression::Xz;
    if (startsWith({0x28, 0xb5, 0x2f, 0xfd})) return Compression::Zstd;
    if (size >= 4 && (bytes[0] & 0xf0) == 0x50 && bytes[1] == 0x2a && bytes[2] == 0x4d &&
        bytes[3] == 0x18) {
        return Compression::Zstd;  // a skippable frame first
    }
    return Compression::None;
}

namespace {

// The bytes of a file from where a stream began: first those that were read
// ahead to tell the compression, then the rest of the file.
class Source {
public:
    explicit Source(File* file) : file_(file) {}
    // Reads the first bytes ahead; false when the file can't be read.
    bool ReadHead() {
        // A pipe may deliver them a few at a time.
        while (headSize_ < sizeof head_) {
            const std::int64_t n = file_->Read(head_ + headSize_, sizeof head_ - headSize_);
            if (n < 0) return false;
            if (n == 0) break;
            headSize_ += static_cast<std::size_t>(n);
        }
        return true;
    }
    // True when a Read now would wait for the file.
    bool WouldWait(int milliseconds) const {
        return headTaken_ >= headSize_ && file_->WouldWait(milliseconds);
    }
    const unsigned char* Head() const { return head_; }
    std::size_t HeadSize() const { return headSize_; }

    // As File::Read: the count, fewer at the end of the file, -1 on an
    // error (after the bytes of the head, with the next call).
    std::int64_t Read(void* buffer, std::size_t size) {
        auto* out = static_cast<unsigned char*>(buffer);
        std::size_t copied = 0;
        if (headTaken_ < headSize_) {
            copied = std::min(size, headSize_ - headTaken_);
            std::memcpy(out, head_ + headTaken_, copied);
            headTaken_ += copied;
        }
        if (copied == size) return static_cast<std::int64_t>(copied);
        const std::int64_t n = file_->Read(out + copied, size - copied);
        if (n < 0) return copied > 0 ? static_cast<std::int64_t>(copied) : -1;
        return static_cast<std::int64_t>(copied) + n;
    }
    // The file's position less the head bytes not yet handed out; -1 when
    // the file has none (a pipe).
    std::int64_t Position() const {
        const std::int64_t position = file_->Position();
        return position < 0 ? -1 : position - static_cast<std::int64_t>(headSize_ - headTaken_);
    }

private:
    File* file_;
    unsigned char head_[kMagicBytes] = {};
    std::size_t headSize_ = 0;
    std::size_t headTaken_ = 0;
};

class PlainStream final : public ByteStream {
public:
    explicit PlainStream(Source source, bool failed = false) : source_(source), failed_(failed) {}

    std::int64_t Read(void* buffer, std::size_t size) override {
        if (failed_) return -1;
        std::int64_t n = source_.Read(buffer, size);
        if (n < 0) failed_ = true;
        return n;
    }
    std::int64_t SourcePosition() const override { return source_.Position(); }
    bool WouldWait(int milliseconds) const override {
        return !failed_ && source_.WouldWait(milliseconds);
    }

private:
    Source source_;
    bool failed_;
};

// What one decoding step of a compressed stream came to.
enum class Step {
    More,   // call again; the input buffer is refilled first when it is empty
    Done,   // the input has ended at the end of a complete member, stream or frame
    Error,  // damaged or cut short: the stream fails
};

// The reading loop shared by the decompressors: the compressed bytes come
// through an input buffer filled from the file; Decode turns them into output.
class CompressedStream : public ByteStream {
public:
    std::int64_t Read(void* buffer, std::size_t size) final {
        if (state_ == State::Failed) return -1;
        if (state_ == State::Ended || size == 0) return 0;
        auto* out = static_cast<unsigned char*>(buffer);
        int idleSteps = 0;
        for (;;) {
            if (InputLeft() == 0 && !inputEnded_ && !Refill()) return Fail();
            const std::size_t leftBefore = InputLeft();
            std::size_t produced = 0;
            const Step step = Decode(out, size, produced);
            // The bytes of the step that met the end or the damage are still
            // delivered; the failure then comes with the next call.
            if (step == Step::Error) state_ = State::Failed;
            if (step == Step::Done) state_ = State::Ended;
            if (produced > 0) return static_cast<std::int64_t>(produced);
            if (step == Step::Error) return -1;
            if (step == Step::Done) return 0;
            // A decoder that neither reads nor writes, while it has input or
            // no more can come, would loop for ever: take that as damage.
            const bool stuck = InputLeft() == leftBefore && (leftBefore > 0 || inputEnded_);
            if (stuck && ++idleSteps > 2) return Fail();
        }
    }

    // Input the decoder has not taken may still give output: only an empty
    // input buffer waits.
    bool WouldWait(int milliseconds) const final {
        return state_ == State::Reading && InputLeft() == 0 && !inputEnded_ &&
               source_.WouldWait(milliseconds);
    }

    std::int64_t SourcePosition() const final {
        return start_ + fileBytes_ - static_cast<std::int64_t>(InputLeft());
    }

protected:
    explicit CompressedStream(Source source) : source_(source), input_(kInputSize) {
        const std::int64_t position = source_.Position();
        start_ = position > 0 ? position : 0;
    }

    // Decodes what it can into out[0, size), setting `produced`; takes its
    // input from the buffer that SetInput last handed it.
    virtual Step Decode(unsigned char* out, std::size_t size, std::size_t& produced) = 0;
    // Bytes of the input buffer the decoder has not consumed yet.
    virtual std::size_t InputLeft() const = 0;
    // Hands the decoder `size` fresh bytes at `data`.
    virtual void SetInput(const unsigned char* data, std::size_t size) = 0;

    // True once the file has delivered its last byte.
    bool InputEnded() const { return inputEnded_; }

private:
    enum class State { Reading, Ended, Failed };
    static constexpr std::size_t kInputSize = 64 * 1024;

    bool Refill() {
        const std::int64_t n = source_.Read(input_.data(), input_.size());
        if (n < 0) return false;
        if (n == 0) inputEnded_ = true;
        fileBytes_ += n;
        SetInput(input_.data(), static_cast<std::size_t>(n));
        return true;
    }
    std::int64_t Fail() {
        state_ = State::Failed;
        return -1;
    }

    Source source_;
    std::vector<unsigned char> input_;
    std::int64_t start_ = 0;
    std::int64_t fileBytes_ = 0;
    bool inputEnded_ = false;
    State state_ = State::Reading;
};

// gzip: members one after the other, each checked by its CRC and length.
class GzipStream final : public CompressedStream {
public:
    explicit GzipStream(Source source) : CompressedStream(source) {}
    ~GzipStream() override {
        if (ready_) inflateEnd(&z_);
    }
    bool Init() {
        ready_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;  // 16: gzip wrapper only
        return ready_;
    }

protected:
    Step Decode(unsigned char* out, std::size_t size, std::size_t& produced) override {
        if (betweenMembers_) {
            if (z_.avail_in == 0) return InputEnded() ? Step::Done : Step::More;
            if (inflateReset(&z_) != Z_OK) return Step::Error;
            betweenMembers_ = false;
        }
        z_.next_out = out;
        z_.avail_out = static_cast<uInt>(size < UINT_MAX ? size : UINT_MAX);
        const uInt room = z_.avail_out;
        const int rc = inflate(&z_, Z_NO_FLUSH);
        produced = room - z_.avail_out;
        switch (rc) {
            case Z_STREAM_END:
                betweenMembers_ = true;
                return Step::More;
            case Z_OK:
                return Step::More;
            case Z_BUF_ERROR:  // no progress was possible
                return InputEnded() && z_.avail_in == 0 ? Step::Error : Step::More;
            default:
                return Step::Error;
        }
    }
    std::size_t InputLeft() const override { return z_.avail_in; }
    void SetInput(const unsigned char* data, std::size_t size) override {
        z_.next_in = const_cast<unsigned char*>(data);  // zlib's API is not const
        z_.avail_in = static_cast<uInt>(size);
    }

private:
    z_stream z_{};
    bool ready_ = false;
    bool betweenMembers_ = false;
};

// bzip2: streams one after the other, each checked by its CRCs.
class Bzip2Stream final : public CompressedStream {
public:
    explicit Bzip2Stream(Source source) : CompressedStream(source) {}
    ~Bzip2Stream() override {
        if (ready_) BZ2_bzDecompressEnd(&bz_);
    }
    bool Init() {
        ready_ = BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK;
        return ready_;
    }

protected:
    Step Decode(unsigned char* out, std::size_t size, std::size_t& produced) override {
        if (betweenStreams_) {
            if (bz_.avail_in == 0) return InputEnded() ? Step::Done : Step::More;
            // A fresh decoder for the next stream; the input stays where it is.
            char* next = bz_.next_in;
            const unsigned int avail = bz_.avail_in;
            BZ2_bzDecompressEnd(&bz_);
            bz_ = bz_stream{};
            ready_ = BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK;
            if (!ready_) return Step::Error;
            bz_.next_in = next;
            bz_.avail_in = avail;
            betweenStreams_ = false;
        }
        bz_.next_out = reinterpret_cast<char*>(out);
        bz_.avail_out = static_cast<unsigned int>(size < UINT_MAX ? size : UINT_MAX);
        const unsigned int room = bz_.avail_out;
        const unsigned int availBefore = bz_.avail_in;
        const int rc = BZ2_bzDecompress(&bz_);
        produced = room - bz_.avail_out;
        if (rc == BZ_STREAM_END) {
            betweenStreams_ = true;
            return Step::More;
        }
        if (rc != BZ_OK) return Step::Error;
        if (produced == 0 && bz_.avail_in == 0 && availBefore == 0 && InputEnded()) {
            return Step::Error;  // the stream stops before its end
        }
        return Step::More;
    }
    std::size_t InputLeft() const override { return bz_.avail_in; }
    void SetInput(const unsigned char* data, std::size_t size) override {
        bz_.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(data));
        bz_.avail_in = static_cast<unsigned int>(size);
    }

private:
    bz_stream bz_{};
    bool ready_ = false;
    bool betweenStreams_ = false;
};

// xz: streams one after the other with stream padding between them, as the
// library's concatenated mode reads them; each block checked by its check.
class XzStream final : public CompressedStream {
public:
    explicit XzStream(Source source) : CompressedStream(source) {}
    ~XzStream() override {
        if (ready_) lzma_end(&lz_);
    }
    bool Init() {
        ready_ = lzma_stream_decoder(&lz_, kMemoryLimit, LZMA_CONCATENATED) == LZMA_OK;
        return ready_;
    }

protected:
    Step Decode(unsigned char* out, std::size_t size, std::size_t& produced) override {
        lz_.next_out = out;
        lz_.avail_out = size;
        // Once the file has ended, the decoder is told so, so that a stream
        // cut short shows as an error instead of a wait for more input.
        const lzma_ret rc = lzma_code(&lz_, InputEnded() ? LZMA_FINISH : LZMA_RUN);
        produced = size - lz_.avail_out;
        if (rc == LZMA_OK) return Step::More;
        if (rc == LZMA_STREAM_END) return Step::Done;
        return Step::Error;  // LZMA_BUF_ERROR after FINISH: cut short
    }
    std::size_t InputLeft() const override { return lz_.avail_in; }
    void SetInput(const unsigned char* data, std::size_t size) override {
        lz_.next_in = data;
        lz_.avail_in = size;
    }

private:
    // The highest preset needs 65 MiB to decode; a header that asks for far
    // more (a hostile file, say) is refused rather than obeyed.
    static constexpr std::uint64_t kMemoryLimit = std::uint64_t{256} << 20;
    lzma_stream lz_ = LZMA_STREAM_INIT;
    bool ready_ = false;
};

// zstd: frames one after the other, skippable frames included.
class ZstdStream final : public CompressedStream {
public:
    explicit ZstdStream(Source source) : CompressedStream(source) {}
    ~ZstdStream() override { ZSTD_freeDStream(ds_); }
    bool Init() {
        // The library's window limit (128 MiB) stays: a frame header may ask
        // for up to 2 GiB, and a few bytes of a hostile file must not make us
        // take that much. Frames made with a longer window are refused.
        ds_ = ZSTD_createDStream();
        return ds_ != nullptr;
    }

protected:
    Step Decode(unsigned char* out, std::size_t size, std::size_t& produced) override {
        ZSTD_outBuffer output{out, size, 0};
        const std::size_t posBefore = in_.pos;
        const std::size_t rc = ZSTD_decompressStream(ds_, &output, &in_);
        if (ZSTD_isError(rc)) return Step::Error;
        produced = output.pos;
        if (produced > 0 || in_.pos != posBefore) frameComplete_ = rc == 0;
        if (produced == 0 && in_.pos == in_.size && InputEnded()) {
            // Nothing more to come: the end is sound only after a whole frame
            // (an empty file holds none).
            return frameComplete_ ? Step::Done : Step::Error;
        }
        return Step::More;
    }
    std::size_t InputLeft() const override { return in_.size - in_.pos; }
    void SetInput(const unsigned char* data, std::size_t size) override { in_ = {data, size, 0}; }

private:
    ZSTD_DStream* ds_ = nullptr;
    ZSTD_inBuffer in_{nullptr, 0, 0};
    bool frameComplete_ = false;
};

template <typename Stream>
std::unique_ptr<ByteStream> MakeDecoder(Source source) {
    auto stream = std::make_unique<Stream>(source);
    if (!stream->Init()) return nullptr;
    return stream;
}

std::unique_ptr<ByteStream> MakeStream(Source source, Compression compression) {
    switch (compression) {
        case Compression::None:
            return std::make_unique<PlainStream>(source);
        case Compression::Gzip:
            return MakeDecoder<GzipStream>(source);
        case Compression::Bzip2:
            return MakeDecoder<Bzip2Stream>(source);
        case Compression::Xz:
            return MakeDecoder<XzStream>(source);
        case Compression::Zstd:
            return MakeDecoder<ZstdStream>(source);
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<ByteStream> MakeByteStream(File* file, Compression compression) {
    return MakeStream(Source(file), compression);
}

std::unique_ptr<ByteStream> MakeByteStreamByContent(File* file, Compression& compression) {
    compression = Compression::None;
    Source source(file);
    if (!source.ReadHead()) return std::make_unique<PlainStream>(source, true);
    compression = CompressionOfBytes(source.Head(), source.HeadSize());
    return MakeStream(source, compression);
}

}  // namespace platform
