// Decompression speed of the byte streams that read compressed PGN files, per
// format, over a file made once with the command-line compressor (a format
// whose compressor is missing reports an error instead of a figure).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/file.h"

namespace {

namespace fs = std::filesystem;

// About 8 MB of PGN-like lines, varied enough not to compress to nothing.
const std::string& Text() {
    static const std::string text = [] {
        std::string t;
        unsigned x = 1;
        for (int i = 0; i < 60000; ++i) {
            x = x * 1103515245u + 12345u;
            t += "[Event \"Bench " + std::to_string(i) +
                 "\"]\n[Result \"*\"]\n\n1. e4 e5 2. Nf3 {" + std::to_string(x % 1000003) +
                 "} Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7 *\n\n";
        }
        return t;
    }();
    return text;
}

// The text compressed with `command` into a file ending in `ending`; empty
// when the compressor can't be run.
std::string MakeFile(const char* command, const char* ending) {
    const fs::path dir = fs::temp_directory_path();
    const std::string plain = (dir / ("moxbook_bench_" + std::to_string(::getpid()))).string();
    const std::string packed = plain + ending;
    std::ofstream(plain, std::ios::binary)
        .write(Text().data(), static_cast<std::streamsize>(Text().size()));
    const std::string run = std::string(command) + " '" + plain + "' > '" + packed + "'";
    const bool made = std::system(run.c_str()) == 0;
    fs::remove(plain);
    return made ? packed : std::string();
}

void Decode(benchmark::State& state, const char* command, const char* ending) {
    const std::string path = MakeFile(command, ending);
    if (path.empty()) {
        state.SkipWithError("compressor not installed");
        return;
    }
    std::vector<char> buffer(64 * 1024);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        platform::File file;
        if (!file.Open(path, platform::File::Mode::ReadOnly)) {
            state.SkipWithError("cannot open the compressed file");
            break;
        }
        auto stream = platform::MakeByteStream(&file, platform::CompressionOfName(path));
        std::int64_t n = 0;
        while ((n = stream->Read(buffer.data(), buffer.size())) > 0) bytes += n;
        if (n < 0) {
            state.SkipWithError("decoding failed");
            break;
        }
    }
    state.SetBytesProcessed(bytes);
    fs::remove(path);
}

BENCHMARK_CAPTURE(Decode, plain, "cat", ".pgn")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, gzip, "gzip -c -n", ".gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, bzip2, "bzip2 -c", ".bz2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, xz, "xz -c", ".xz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, zstd, "zstd -q -c", ".zst")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
