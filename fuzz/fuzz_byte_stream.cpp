// Any bytes as a compressed file of each format, or of the format its first
// bytes show: no fault, no endless loop, and the stream ends in 0 or -1 and
// then stays there. The first byte picks the format, and the size of every
// read, so odd read sizes are tried too.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const std::string path = "/tmp/fuzz_byte_stream_" + std::to_string(::getpid());
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return 0;
    std::fwrite(data + 1, 1, size - 1, out);
    std::fclose(out);

    // None: the format that the first bytes show.
    static const platform::Compression kFormats[] = {
        platform::Compression::Gzip, platform::Compression::Bzip2, platform::Compression::Xz,
        platform::Compression::Zstd, platform::Compression::None};
    const platform::Compression compression = kFormats[data[0] % 5];
    const std::size_t chunk = 1 + (data[0] >> 2) * 97u;

    platform::File file;
    if (!file.Open(path, platform::File::Mode::ReadOnly)) return 0;
    platform::Compression found = platform::Compression::None;
    auto stream = compression == platform::Compression::None
                      ? platform::MakeByteStreamByContent(&file, found)
                      : platform::MakeByteStream(&file, compression);
    if (stream == nullptr) std::abort();
    std::vector<char> buffer(chunk);
    std::int64_t n = 0;
    std::int64_t total = 0;
    while ((n = stream->Read(buffer.data(), buffer.size())) > 0) {
        if (static_cast<std::size_t>(n) > chunk) std::abort();
        total += n;
        if (total > (std::int64_t{1} << 32)) break;  // a bomb: enough is seen
        if (stream->SourcePosition() > static_cast<std::int64_t>(size - 1)) std::abort();
    }
    if (n <= 0 && stream->Read(buffer.data(), buffer.size()) != n) std::abort();
    return 0;
}
