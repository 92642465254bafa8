#include "pgn/char_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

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

// What a source delivers, told plainly: the text (a byte-order mark at its
// start left out), then the end again and again; a push-back steps back over
// the last characters delivered, the ends among them, at most 16 and never
// before the first.
class PlainModel {
public:
    explicit PlainModel(const std::string& text) {
        const bool mark = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
        skipped_ = mark ? 3 : 0;
        for (std::size_t i = skipped_; i < text.size(); ++i) {
            text_.push_back(static_cast<unsigned char>(text[i]));
        }
    }
    int Get() {
        int c;
        started_ = true;
        again_ = pending_ > 0;
        if (pending_ > 0) {
            c = delivered_[delivered_.size() - static_cast<std::size_t>(pending_--)];
        } else {
            c = next_ < text_.size() ? text_[next_++] : -1;
            delivered_.push_back(c);
        }
        if (c == '\n') ++line_;
        return c;
    }
    void Unget() {
        if (pending_ >= 16 || pending_ >= static_cast<int>(delivered_.size())) return;
        ++pending_;
        if (delivered_[delivered_.size() - static_cast<std::size_t>(pending_)] == '\n') --line_;
    }
    std::int64_t Line() const { return line_; }
    // The mark counts once the first read has looked for it.
    std::int64_t BytesTaken() const {
        return static_cast<std::int64_t>((started_ ? skipped_ : 0) + next_);
    }
    // The last Get delivered a character pushed back.
    bool Again() const { return again_; }

private:
    std::vector<int> text_;
    std::size_t skipped_ = 0;
    std::size_t next_ = 0;
    std::vector<int> delivered_;
    int pending_ = 0;
    bool again_ = false;
    bool started_ = false;
    std::int64_t line_ = 1;
};

// Random texts (line ends, a byte-order mark, bytes above 127) in random
// block sizes, some of them past the buffer, read with random reads and
// push-backs, runs of push-backs too: the characters, lines and bytes taken
// are those of the plain model, and the input is asked again after each end
// delivered but not after an end pushed back.
TEST(CharSource, DeliversWhatThePlainModelDelivers) {
    std::mt19937 random(20261223);
    const char alphabet[] = "ab1 \n\r\t{}-\xFF";
    for (int round = 0; round < 200; ++round) {
        const bool large = round % 100 == 1;  // past the buffer, mostly read
        std::string text = round % 7 == 0 ? "\xEF\xBB\xBF" : "";
        const std::size_t length = large ? 3 * BufferedCharSource::kBlockSize + 5 : random() % 300;
        for (std::size_t i = 0; i < length; ++i) {
            text.push_back(alphabet[random() % (sizeof alphabet - 1)]);
        }
        const std::size_t chunk = large ? 40000 : 1 + random() % 40;
        ChunkedSource source(text, chunk, false);
        PlainModel model(text);
        const int steps = large ? 220000 : 800;
        SCOPED_TRACE(testing::Message() << "round " << round);
        for (int step = 0; step < steps; ++step) {
            if (random() % (large ? 100 : 3) == 0) {
                const int n = 1 + static_cast<int>(random() % 20);
                for (int i = 0; i < n; ++i) {
                    source.Unget();
                    model.Unget();
                }
            } else {
                const int fillsBefore = source.fillsAfterEnd;
                const int c = source.Get();
                ASSERT_EQ(c, model.Get()) << "step " << step;
                if (c == -1 && model.Again()) {
                    ASSERT_EQ(source.fillsAfterEnd, fillsBefore);
                } else if (c == -1) {
                    ASSERT_GT(source.fillsAfterEnd, fillsBefore);
                }
            }
            ASSERT_EQ(source.Line(), model.Line()) << "step " << step;
            ASSERT_EQ(source.BytesTaken(), model.BytesTaken()) << "step " << step;
        }
    }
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
