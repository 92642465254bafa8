/*
 * Checks that gzip data read through the stream source gives the same characters, line numbers and
 * push-back as the plain text, and that an archive cut in half ends as a failure. Both tests
 * compress one sample with the gzip command, wrap the opened file in a byte stream and read until
 * -1; they are skipped when the command fails.
 */
#include "pgn/stream_char_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/byte_stream.h"
#include "platform/file.h"
#include "platform/text.h"

namespace pgn {
namespace {

namespace fs = std::filesystem;

std::string TempPath(const std::string& name) {
    return (fs::path(testing::TempDir()) /
            ("stream_char_source_" + std::to_string(::getpid()) + "_" + name))
        .string();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // The temporary is destroyed at the end of the statement, which closes the file before gzip
    // reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// `text` as a gzip file at `path`; false when gzip can't be run.
bool WriteGzip(const std::string& path, const std::string& text) {
    const std::string plain = path + ".txt";
    WriteFile(plain, text);
    const std::string command = "gzip -c -n '" + plain + "' > '" + path + "' 2>/dev/null";
    const bool done = std::system(command.c_str()) == 0;
    fs::remove(plain);
    return done;
}

// Every character with the line counter after it, and the push-back of the
// last few characters at the end of each line.
std::string Trace(CharSource& source) {
    std::string trace;
    for (int c = source.Get();; c = source.Get()) {
        platform::AppendFormat(trace, "%d@%lld ", c, static_cast<long long>(source.Line()));
        if (c == '\n') {
            // At the second line feed of "\r\n\n" the two steps back cross both line feeds, at the
            // first only one.
            source.Unget();
            source.Unget();
            platform::AppendFormat(trace, "<%lld>", static_cast<long long>(source.Line()));
            source.Get();
            source.Get();
        }
        // Tested last, so the end and its line number are in the trace too.
        if (c == -1) break;
    }
    return trace;
}

std::string SampleText() {
    std::string text = "\xEF\xBB\xBF[Event \"a\"]\r\n";
    for (int i = 0; i < 9000; ++i) {
        // 10007 is prime, so the 9000 numbers all differ and the text can't shrink to almost
        // nothing.
        text += "1. e4 e5 2. Nf3 {" + std::to_string(i * 7919 % 10007) + "} *\r\n\n";
    }
    // The byte 0xff must arrive as 255, not as the -1 that marks the end.
    text += "\xff\r";  // no line feed at the end
    return text;
}

TEST(StreamCharSource, DeliversWhatTheSameTextGivesPlain) {
    const std::string text = SampleText();
    const std::string path = TempPath("same.pgn.gz");
    if (!WriteGzip(path, text)) GTEST_SKIP() << "gzip is not installed";
    platform::File file;
    ASSERT_TRUE(file.Open(path, platform::File::Mode::ReadOnly));
    auto stream = platform::MakeByteStream(&file, platform::Compression::Gzip);
    ASSERT_NE(stream, nullptr);
    // Declared after the file and the stream, so it is destroyed before them.
    StreamCharSource compressed(stream.get());
    StringCharSource plain(text);
    EXPECT_EQ(Trace(compressed), Trace(plain));
    EXPECT_FALSE(compressed.Failed());
    EXPECT_EQ(compressed.Get(), -1);
    fs::remove(path);
}

TEST(StreamCharSource, DataCutShortEndsTheInputAsAFailure) {
    const std::string text = SampleText();
    const std::string path = TempPath("cut.pgn.gz");
    if (!WriteGzip(path, text)) GTEST_SKIP() << "gzip is not installed";
    fs::resize_file(path, fs::file_size(path) / 2);
    platform::File file;
    ASSERT_TRUE(file.Open(path, platform::File::Mode::ReadOnly));
    auto stream = platform::MakeByteStream(&file, platform::Compression::Gzip);
    ASSERT_NE(stream, nullptr);
    StreamCharSource source(stream.get());
    std::string read;
    for (int c = source.Get(); c != -1; c = source.Get()) read.push_back(static_cast<char>(c));
    EXPECT_TRUE(source.Failed());
    EXPECT_EQ(source.Get(), -1);
    // The 3 stands for the skipped byte-order mark; without it a complete read would pass as
    // short.
    ASSERT_LT(read.size() + 3, text.size());
    EXPECT_EQ(read, text.substr(3, read.size()));  // without the byte-order mark
    // Each round of the sample has two line feeds, so this needs about 500 of the 9000 rounds
    // delivered before the cut.
    EXPECT_GT(source.Line(), 1000);
    fs::remove(path);
}

}  // namespace
}  // namespace pgn
