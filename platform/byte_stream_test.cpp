/*
 * Checks decompression against data made by the real command-line compressors, so encoder and
 * decoder come from separate programs. The parameterized tests go one way round: SampleText makes
 * repeatable text, Compress packs it through a shell command, a test may join, cut or damage the
 * packed bytes, and Decode writes them to a file and drains a stream over it with ReadAll. How the
 * stream ended travels back in `last`, beside the decoded text. The plain tests after them cover
 * the choice of format by name and by content, input from a pipe, unreadable files and an
 * oversized zstd window.
 */
#include "platform/byte_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/test_support.h"

namespace platform {
namespace {

// Must be called while a test runs, since current_test_info() is null otherwise. Test name and
// process id keep tests that run side by side in several processes off each other's files.
std::string TempPath(const std::string& name) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string unique = std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                         std::to_string(::getpid()) + "_" + name;
    // Parameterized tests have slashes in their names, as in "Formats/CompressedInput"; left in,
    // they would name directories that don't exist.
    for (char& c : unique) {
        if (c == '/') c = '_';
    }
    return (std::filesystem::path(testing::TempDir()) / unique).string();
}

using platform::test::ReadFileBytes;
using platform::test::WriteFileBytes;

// Lines of PGN-like text that vary enough to span several input buffers once
// compressed.
std::string SampleText(int lines, unsigned seed) {
    // The 14 in the modulo below is the length of this array; change both together.
    static const char* const kMoves[] = {"e4",  "e5",  "Nf3", "Nc6", "Bb5",  "a6", "Ba4",
                                         "Nf6", "O-O", "Be7", "d4",  "exd4", "c3", "dxc3"};
    std::string text;
    unsigned x = seed;
    for (int i = 0; i < lines; ++i) {
        text += "[Event \"Game " + std::to_string(i) + "\"]\n";
        for (int m = 0; m < 12; ++m) {
            // A linear congruential step: unsigned overflow wraps by definition, so a seed gives
            // the same text on each run. The move is picked from the high bits because the low
            // bits of such a generator repeat after a short cycle.
            x = x * 1103515245u + 12345u;
            // The number in braces, up to seven digits, is what keeps the text from shrinking too
            // far; the tests need packed data larger than one input buffer.
            text += std::to_string(m + 1) + ". " + kMoves[(x >> 16) % 14] + " {" +
                    std::to_string(x % 1000003) + "} ";
        }
        text += std::to_string(x % 100000) + " *\n\n";
    }
    return text;
}

struct Format {
    Compression compression;
    const char* tool;     // command-line compressor, run as `tool -c ... file > out`
    const char* options;  // its options
    const char* ending;
};

// GoogleTest finds this by argument-dependent lookup and names the tool in its messages, where it
// would otherwise dump the bytes of the struct. It has to stay in the namespace of Format.
void PrintTo(const Format& format, std::ostream* out) { *out << format.tool; }

// gzip's -n leaves name and time out of the header, so equal text packs to equal bytes; zstd's -q
// keeps its progress messages off the test's output.
const Format kFormats[] = {
    {Compression::Gzip, "gzip", "-n", ".gz"},
    {Compression::Bzip2, "bzip2", "", ".bz2"},
    {Compression::Xz, "xz", "", ".xz"},
    {Compression::Zstd, "zstd", "-q", ".zst"},
};

// The name goes into the shell command unquoted, so pass plain program names.
bool HaveTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The whole stream read `chunk` bytes at a time; `last` is the result that
// ended it (0 or -1). Checks on the way that the source position only grows
// and stays within the file.
std::string ReadAll(ByteStream& stream, std::size_t chunk, std::int64_t fileLength,
                    std::int64_t& last) {
    // `chunk` must be at least 1: a read of no bytes returns 0, which would pass for the end of
    // the input.
    std::string out;
    std::vector<char> buffer(chunk);
    std::int64_t position = 0;
    for (;;) {
        last = stream.Read(buffer.data(), buffer.size());
        // Checked before the loop can leave, so the position is also tested after the call that
        // met the end or the failure.
        EXPECT_GE(stream.SourcePosition(), position);
        position = stream.SourcePosition();
        EXPECT_LE(position, fileLength);
        if (last <= 0) return out;
        EXPECT_LE(static_cast<std::size_t>(last), chunk);
        out.append(buffer.data(), static_cast<std::size_t>(last));
    }
}

class CompressedInput : public testing::TestWithParam<Format> {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the tests themselves needn't ask
        // for the tool.
        if (!HaveTool(GetParam().tool)) {
            GTEST_SKIP() << GetParam().tool << " is not installed (tools/install-deps.sh test)";
        }
    }

    // `text` compressed by the command-line tool.
    std::string Compress(const std::string& text) {
        // Each call uses the same two paths within a test. Compress(a) + Compress(b) still works,
        // as a call reads its result and removes both files before it returns.
        const std::string plain = TempPath("plain.txt");
        const std::string packed = TempPath("packed");
        WriteFileBytes(plain, text);
        const std::string command = std::string(GetParam().tool) + " -c " + GetParam().options +
                                    " '" + plain + "' > '" + packed + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::string bytes = ReadFileBytes(packed);
        std::filesystem::remove(plain);
        std::filesystem::remove(packed);
        return bytes;
    }

    // Writes `bytes` to a file with the format's ending and decodes it.
    std::string Decode(const std::string& bytes, std::size_t chunk, std::int64_t& last) {
        const std::string path = TempPath(std::string("input") + GetParam().ending);
        WriteFileBytes(path, bytes);
        // Declared before the stream, so it is destroyed after it: the stream reads through this
        // object without owning it.
        File file;
        EXPECT_TRUE(file.Open(path, File::Mode::ReadOnly));
        EXPECT_EQ(CompressionOfName(path), GetParam().compression);
        auto stream = MakeByteStream(&file, CompressionOfName(path));
        EXPECT_NE(stream, nullptr);
        // ASSERT_NE can't be used in a function that returns a value, hence the check by hand.
        // `last` then keeps the caller's value, which is why the tests start it with something
        // other than the result they expect.
        if (stream == nullptr) return {};
        std::string out = ReadAll(*stream, chunk, static_cast<std::int64_t>(bytes.size()), last);
        // A clean end must have consumed the whole file; after a failure the position may stop
        // anywhere before that.
        if (last == 0) {
            EXPECT_EQ(stream->SourcePosition(), static_cast<std::int64_t>(bytes.size()));
        }
        // The end, and a failure, repeat.
        char extra[8];
        EXPECT_EQ(stream->Read(extra, sizeof extra), last);
        std::filesystem::remove(path);
        return out;
    }
};

TEST_P(CompressedInput, DecodesToTheSameBytesInAnyReadSize) {
    const std::string text = SampleText(3000, 7);  // about 300 KB
    const std::string packed = Compress(text);
    ASSERT_GT(packed.size(), 64u * 1024u) << "the fixture should span several input buffers";
    // One byte at a time makes the decoder hold output back across many calls, 4093 doesn't divide
    // the 64 KiB input buffer evenly, and 1 MiB has room for the whole text.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{4093}, std::size_t{1} << 20}) {
        std::int64_t last = 1;
        EXPECT_EQ(Decode(packed, chunk, last), text) << "read size " << chunk;
        EXPECT_EQ(last, 0) << "read size " << chunk;
    }
}

TEST_P(CompressedInput, ReadsMembersOneAfterTheOther) {
    const std::string first = SampleText(200, 1);
    const std::string second = SampleText(300, 2);
    std::int64_t last = 1;
    // The first text is at most some 52 KB, so packed it ends inside the first 64 KiB input
    // buffer, and the decoder must start the second member from what is left there.
    EXPECT_EQ(Decode(Compress(first) + Compress(second), 4096, last), first + second);
    EXPECT_EQ(last, 0);
    // A member holding nothing is sound too.
    EXPECT_EQ(Decode(Compress(first) + Compress("") + Compress(second), 4096, last),
              first + second);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(Decode(Compress(""), 4096, last), "");
    EXPECT_EQ(last, 0);
}

TEST_P(CompressedInput, DataCutShortFailsAfterASoundPrefix) {
    const std::string text = SampleText(3000, 3);
    const std::string packed = Compress(text);
    // Keeps the cut at 70 KiB a real one. Of its 71680 bytes the first refill takes 65536 and the
    // second 6144; the next finds the end of the file in the middle of the data.
    ASSERT_GT(packed.size(), 70u * 1024u);
    // Cut in the check at the end, in the middle, just past the first input
    // buffer, in the header.
    for (std::size_t keep : {packed.size() - 1, packed.size() - 4, packed.size() / 2,
                             std::size_t{70 * 1024}, std::size_t{12}, std::size_t{1}}) {
        std::int64_t last = 0;
        const std::string out = Decode(packed.substr(0, keep), 4096, last);
        EXPECT_EQ(last, -1) << "kept " << keep << " of " << packed.size() << " bytes";
        // Compares as many bytes of the text as came out: an empty result passes, one longer than
        // the text doesn't.
        EXPECT_EQ(text.compare(0, out.size(), out), 0) << "kept " << keep;
    }
}

TEST_P(CompressedInput, DamagedDataFails) {
    const std::string text = SampleText(3000, 4);
    std::string packed = Compress(text);
    // Hits the packed data, the closing fields and the magic bytes. In gzip's 8-byte trailer, size
    // - 6 spans the last two bytes of the CRC and the first two of the length.
    for (std::size_t at : {packed.size() / 3, packed.size() - 6, std::size_t{0}}) {
        std::string damaged = packed;
        // XOR with a nonzero value changes each byte it touches, whatever it held: gzip's leading
        // 0x1f becomes 0x45.
        for (std::size_t i = at; i < at + 4 && i < damaged.size(); ++i) damaged[i] ^= 0x5a;
        std::int64_t last = 0;
        (void)Decode(damaged, 4096, last);
        EXPECT_EQ(last, -1) << "damaged at " << at;
    }
}

TEST_P(CompressedInput, BytesAfterTheLastMemberOrNoMemberAtAllFail) {
    const std::string text = SampleText(100, 5);
    std::int64_t last = 0;
    // The sound member is delivered whole before the failure shows, so a caller can't take the
    // arrival of all the text as proof of a good file.
    EXPECT_EQ(Decode(Compress(text) + "trailing text\n", 4096, last), text);
    EXPECT_EQ(last, -1);
    EXPECT_EQ(Decode("", 4096, last), "");
    EXPECT_EQ(last, -1) << "an empty file is no compressed file";
    EXPECT_EQ(Decode(text, 4096, last).size(), 0u);
    EXPECT_EQ(last, -1) << "plain text is no compressed file";
}

INSTANTIATE_TEST_SUITE_P(Formats, CompressedInput, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format>& param) {
                             // The tool becomes the last part of the test's name, as in
                             // DamagedDataFails/gzip; GoogleTest wants these names unique and free
                             // of punctuation.
                             return std::string(param.param.tool);
                         });

TEST(CompressionOfName, ChoosesByTheEndingOnly) {
    // The name must be longer than the ending, so ".gz" alone, 3 characters against 3, counts as
    // uncompressed. "games.tgz" fails on the dot: its last three characters are "tgz".
    const struct {
        const char* name;
        Compression expected;
    } cases[] = {
        {"games.pgn.gz", Compression::Gzip},
        {"GAMES.PGN.GZ", Compression::Gzip},
        {"a/b.bz2", Compression::Bzip2},
        {"x.xz", Compression::Xz},
        {"x.Zst", Compression::Zstd},
        {"games.pgn", Compression::None},
        {"games.gz.pgn", Compression::None},
        {"games.tgz", Compression::None},
        {"games.zstd", Compression::None},
        {".gz", Compression::None},
        {"", Compression::None},
        {"gz", Compression::None},
    };
    for (const auto& c : cases) EXPECT_EQ(CompressionOfName(c.name), c.expected) << c.name;
}

TEST(CompressionOfBytes, KnowsTheFormatsByTheirFirstBytesOnly) {
    // Byte strings with a NUL in them carry an explicit length, since conversion from a literal
    // stops at the first NUL. "\xfd" stands apart from "7zXZ" because the hex escape would swallow
    // the 7.
    const struct {
        std::string bytes;
        Compression expected;
    } cases[] = {
        {std::string("\x1f\x8b\x08\x00\x00\x00", 6), Compression::Gzip},
        {std::string("\x1f\x8b\x08", 3), Compression::Gzip},
        {std::string("\x1f\x8b\x07\x00\x00\x00", 6), Compression::None},  // no deflate
        {"BZh91AY", Compression::Bzip2},
        {"BZh1", Compression::Bzip2},
        {"BZh0", Compression::None},
        {"BZh", Compression::None},
        {std::string("\xfd"
                     "7zXZ\x00",
                     6),
         Compression::Xz},
        {std::string("\xfd"
                     "7zXZ",
                     5),
         Compression::None},
        {std::string("\x28\xb5\x2f\xfd", 4), Compression::Zstd},
        {std::string("\x50\x2a\x4d\x18\x00\x00", 6), Compression::Zstd},  // skippable
        {std::string("\x5f\x2a\x4d\x18", 4), Compression::Zstd},
        {std::string("\x60\x2a\x4d\x18", 4), Compression::None},
        {std::string("\x28\xb5\x2f", 3), Compression::None},
        {"[Event \"", Compression::None},
        {"1. e4 e5", Compression::None},
        {"", Compression::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(CompressionOfBytes(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                     c.bytes.size()),
                  c.expected);
    }
}

// The bytes read ahead to tell the format are delivered again, also from a
// pipe, which can't be read twice; and the source position counts them only
// once they are.
TEST(ByteStreamByContent, DeliversEveryByteOfAFileOrAPipe) {
    const std::string text = SampleText(300, 11);
    for (const std::string& bytes : {text, std::string("e4\n"), std::string()}) {
        SCOPED_TRACE(bytes.size());
        const std::string path = TempPath("any.name");
        WriteFileBytes(path, bytes);
        File file;
        ASSERT_TRUE(file.Open(path, File::Mode::ReadOnly));
        // Starts as a format that is not expected, so the None below must have been set by the
        // call.
        Compression compression = Compression::Gzip;
        auto stream = MakeByteStreamByContent(&file, compression);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(compression, Compression::None);
        // The file itself already stands up to 6 bytes further on; the head bytes not yet handed
        // out are subtracted.
        EXPECT_EQ(stream->SourcePosition(), 0);
        std::int64_t last = 1;
        // Reading 5 at a time splits the 6-byte head: the second read joins its last byte with 4
        // from the file. "e4\n" and the empty file end before the head is full.
        EXPECT_EQ(ReadAll(*stream, 5, static_cast<std::int64_t>(bytes.size()), last), bytes);
        EXPECT_EQ(last, 0);
        EXPECT_EQ(stream->SourcePosition(), static_cast<std::int64_t>(bytes.size()));
        std::filesystem::remove(path);
    }
    if (!HaveTool("xz")) GTEST_SKIP() << "xz is not installed";
    // A pipe from the compressor: nothing to seek back to.
    const std::string plain = TempPath("plain.txt");
    WriteFileBytes(plain, text);
    FILE* pipe = ::popen(("xz -c '" + plain + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    File file;
    // Opening the descriptor by path lets File read the pipe that popen made.
    ASSERT_TRUE(file.Open("/dev/fd/" + std::to_string(::fileno(pipe)), File::Mode::ReadOnly));
    Compression compression = Compression::None;
    auto stream = MakeByteStreamByContent(&file, compression);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(compression, Compression::Xz);
    std::string out;
    char buffer[4096];
    std::int64_t n = 0;
    while ((n = stream->Read(buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out, text);
    // ReadAll doesn't fit here, as the packed length is unknown. A pipe has no position, so the
    // count starts at 0.
    EXPECT_GT(stream->SourcePosition(), 0);
    // Closed before pclose, which waits for xz to exit: with no reading end left open, xz can't
    // hang on a full pipe.
    file.Close();
    ::pclose(pipe);
    std::filesystem::remove(plain);
}

// A file that can't be read from its start gives a stream that fails.
TEST(ByteStreamByContent, AFileThatCannotBeReadFails) {
    File file;
    // On Linux this opens, but reading at offset 0 fails because address 0 isn't mapped. The
    // failure comes from the stream's reads, not as a null stream.
    ASSERT_TRUE(file.Open("/proc/self/mem", File::Mode::ReadOnly));
    Compression compression = Compression::Gzip;
    auto stream = MakeByteStreamByContent(&file, compression);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(compression, Compression::None);
    char buffer[16];
    EXPECT_EQ(stream->Read(buffer, sizeof buffer), -1);
    EXPECT_EQ(stream->Read(buffer, sizeof buffer), -1);
}

TEST(PlainByteStream, DeliversTheFileAsItStands) {
    const std::string path = TempPath("plain.pgn");
    std::string text = SampleText(500, 9);
    // A NUL, a byte that is never valid in UTF-8 and a CR LF pair would show any treatment of the
    // data as text.
    text += std::string("\0\xff\r\n", 4);
    WriteFileBytes(path, text);
    File file;
    ASSERT_TRUE(file.Open(path, File::Mode::ReadOnly));
    auto stream = MakeByteStream(&file, Compression::None);
    ASSERT_NE(stream, nullptr);
    std::int64_t last = 1;
    EXPECT_EQ(ReadAll(*stream, 1000, static_cast<std::int64_t>(text.size()), last), text);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(stream->SourcePosition(), static_cast<std::int64_t>(text.size()));
    std::filesystem::remove(path);
}

// A few bytes of zstd frame header asking for a window far beyond 128 MiB
// (found by fuzzing, when the limit was 2 GiB): refused at once, not obeyed.
TEST(ZstdByteStream, RefusesAFrameThatAsksForAHugeWindow) {
    const unsigned char header[] = {0x28, 0xb5, 0x2f, 0xfd, 0x04, 0xa8, 0xf9, 0x80, 0x00, 0x00,
                                    0x00, 0x00, 0x2f, 0xfd, 0x04, 0x58, 0x31, 0x00, 0x00};
    const std::string path = TempPath("huge-window.zst");
    WriteFileBytes(path, std::string(reinterpret_cast<const char*>(header), sizeof header));
    File file;
    ASSERT_TRUE(file.Open(path, File::Mode::ReadOnly));
    auto stream = MakeByteStream(&file, Compression::Zstd);
    // Making the stream decodes nothing yet, so it succeeds; the refusal comes with the first
    // Read, when the library parses the header.
    ASSERT_NE(stream, nullptr);
    char buffer[256];
    EXPECT_EQ(stream->Read(buffer, sizeof buffer), -1);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace platform
