#include "pgn/char_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/file.h"

namespace pgn {
namespace {

// Delivers its text in blocks of a fixed size, then the end or a failure.
class ChunkedSource : public BufferedCharSource {
public:
    ChunkedSource(std::string text, std::size_t chunk, bool failAtEnd)
        : text_(std::move(text)), chunk_(chunk), failAtEnd_(failAtEnd) {}
    int fillsAfterEnd = 0;

protected:
    std::int64_t Fill(unsigned char* buffer, std::size_t capacity) override {
        if (pos_ == text_.size()) {
            ++fillsAfterEnd;
            return failAtEnd_ ? -1 : 0;
        }
        const std::size_t n = std::min({capacity, chunk_, text_.size() - pos_});
        std::memcpy(buffer, text_.data() + pos_, n);
        pos_ += n;
        return static_cast<std::int64_t>(n);
    }

private:
    std::string text_;
    std::size_t chunk_;
    bool failAtEnd_;
    std::size_t pos_ = 0;
};

std::string ReadAll(CharSource& source) {
    std::string out;
    for (int c = source.Get(); c != -1; c = source.Get()) out.push_back(static_cast<char>(c));
    return out;
}

TEST(CharSource, CountsLineFeedsOnlyAndUncountsThemOnPushBack) {
    StringCharSource source("a\r\nb\rc\n\nd");
    std::string seen;
    for (int i = 0; i < 5; ++i) seen.push_back(static_cast<char>(source.Get()));
    EXPECT_EQ(seen, "a\r\nb\r");
    EXPECT_EQ(source.Line(), 2);
    EXPECT_EQ(source.Get(), 'c');
    EXPECT_EQ(source.Get(), '\n');
    EXPECT_EQ(source.Get(), '\n');
    EXPECT_EQ(source.Line(), 4);
    source.Unget();
    source.Unget();
    EXPECT_EQ(source.Line(), 2);
    EXPECT_EQ(source.Get(), '\n');
    EXPECT_EQ(source.Line(), 3);
    EXPECT_EQ(ReadAll(source), "\nd");
    EXPECT_EQ(source.Line(), 4);

    StringCharSource crOnly("1. e4\r1... e5\r");
    EXPECT_EQ(ReadAll(crOnly).size(), 14u);
    EXPECT_EQ(crOnly.Line(), 1);
}

TEST(CharSource, PushesBackAtMostSixteenAndNeverMoreThanWasRead) {
    StringCharSource source("abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(source.Get(), 'a');
    source.Unget();
    source.Unget();  // only one character was read
    EXPECT_EQ(source.Get(), 'a');
    for (int i = 0; i < 19; ++i) source.Get();  // up to 't'
    for (int i = 0; i < 20; ++i) source.Unget();
    // The 16 characters before 'u' come again, then the text goes on.
    EXPECT_EQ(ReadAll(source), "efghijklmnopqrstuvwxyz");
}

TEST(CharSource, EndRepeatsAndItsPushBackGivesTheEndAgain) {
    ChunkedSource source("xy", 1, false);
    EXPECT_EQ(ReadAll(source), "xy");
    source.Unget();
    source.Unget();
    EXPECT_EQ(source.Get(), 'y');
    EXPECT_EQ(source.Get(), -1);
    EXPECT_EQ(source.Get(), -1);
    source.Unget();
    EXPECT_EQ(source.Get(), -1);
    EXPECT_FALSE(source.Failed());
    // The end is asked of the input again on every read past it.
    EXPECT_GE(source.fillsAfterEnd, 3);
}

TEST(CharSource, ByteFfIsAnOrdinaryCharacter) {
    StringCharSource source(std::string("a\xff\x80", 3));
    EXPECT_EQ(source.Get(), 'a');
    EXPECT_EQ(source.Get(), 255);
    EXPECT_EQ(source.Get(), 128);
    EXPECT_EQ(source.Get(), -1);
}

TEST(CharSource, SkipsAByteOrderMarkAtTheStartOnly) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        std::string text;
        std::size_t chunk;
        std::string expected;
    };
    const Case cases[] = {
        {bom + "[Event]", 64, "[Event]"},
        {bom + "[Event]", 1, "[Event]"},  // the mark arrives one byte at a time
        {bom, 2, ""},
        {bom + bom + "x", 64, bom + "x"},  // a second mark is text
        {"x" + bom, 64, "x" + bom},
        {"\xEF\xBB", 64, "\xEF\xBB"},  // a partial mark is text
        {"\xEF\xBBx", 1, "\xEF\xBBx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " in blocks of " + std::to_string(c.chunk));
        ChunkedSource source(c.text, c.chunk, false);
        EXPECT_EQ(ReadAll(source), c.expected);
    }
}

TEST(CharSource, AReadFailureEndsTheInputAndIsReported) {
    ChunkedSource source("abc", 2, true);
    EXPECT_EQ(ReadAll(source), "abc");
    EXPECT_TRUE(source.Failed());
    EXPECT_EQ(source.Get(), -1);
    EXPECT_EQ(source.fillsAfterEnd, 1);  // a failed input is not asked again

    platform::File closed;
    FileCharSource fromClosed(&closed);
    EXPECT_EQ(fromClosed.Get(), -1);
    EXPECT_TRUE(fromClosed.Failed());
}

TEST(FileCharSource, ReadsAFileLargerThanItsBufferUnchanged) {
    const std::string path =
        (std::filesystem::path(testing::TempDir()) / "pgn_char_source_big.txt").string();
    std::string text;
    for (int i = 0; text.size() < 200000; ++i) {
        text += "line " + std::to_string(i) + (i % 7 == 0 ? "\r\n" : "\n");
    }
    text.push_back('\xff');
    {
        platform::File out;
        ASSERT_TRUE(out.Open(path, platform::File::Mode::ReadWriteTruncate));
        ASSERT_TRUE(out.Write(text.data(), text.size()));
    }
    platform::File file;
    ASSERT_TRUE(file.Open(path, platform::File::Mode::ReadOnly));
    FileCharSource source(&file);
    std::string back;
    // Push back now and then, across the buffer boundaries too.
    int reads = 0;
    for (int c = source.Get(); c != -1; c = source.Get()) {
        back.push_back(static_cast<char>(c));
        if (++reads % 997 == 0) {
            source.Unget();
            back.pop_back();
        }
    }
    EXPECT_EQ(back, text);
    EXPECT_EQ(source.Line(),
              1 + static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n')));
    EXPECT_FALSE(source.Failed());
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace pgn
