#include "platform/spill_text.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace platform {
namespace {

// The count includes ".", ".." and the descriptor opendir itself holds. That surplus is the same
// in each call, so only differences between calls mean anything.
int OpenDescriptors() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
    return count;
}

// Texts of every size around the memory part and the pieces written to the
// file come back whole and in order.
TEST(SpillText, GivesBackEverythingInOrderPastTheMemoryPart) {
    // Limits of 0 and 10 end before or inside the first line; 100000 is passed after some
    // thousands of lines.
    for (const std::size_t memory : {std::size_t{0}, std::size_t{10}, std::size_t{100000}}) {
        SCOPED_TRACE(memory);
        SpillText text(memory);
        std::string expected;
        for (int i = 0; i < 20000; ++i) {
            const std::string line = "Warning: Line " + std::to_string(i) + ": something\n";
            text.Append(line);
            expected += line;
        }
        text.Append(std::string(200000, 'x'));  // more than a piece at once
        expected += std::string(200000, 'x');
        EXPECT_EQ(text.Size(), static_cast<std::int64_t>(expected.size()));
        std::size_t largest = 0;
        std::string back;
        EXPECT_TRUE(text.ForEachPiece([&](std::string_view piece) {
            largest = std::max(largest, piece.size());
            back.append(piece);
        }));
        EXPECT_EQ(back, expected);
        EXPECT_LE(largest, std::size_t{64 * 1024});
        EXPECT_EQ(text.Text(), expected);  // and again
    }
}

TEST(SpillText, ClearEmptiesAndClosesTheFile) {
    const int before = OpenDescriptors();
    SpillText text(16);
    text.Append(std::string(300000, 'a'));
    EXPECT_EQ(OpenDescriptors(), before + 1);
    text.Clear();
    EXPECT_TRUE(text.Empty());
    EXPECT_EQ(text.Text(), "");
    EXPECT_EQ(OpenDescriptors(), before);
    text.Append("b\n");
    EXPECT_EQ(text.Text(), "b\n");
}

// A folder that fails (none there) hands on to the next; when none takes
// the text, the line under way is kept and the later lines are counted in
// one warning line.
TEST(SpillText, FallsBackToTheNextFolderAndCountsWhatNoFolderTakes) {
    const std::string missing = testing::TempDir() + "/no-such-folder-for-spill";
    std::string expected;
    std::vector<std::string> lines;
    for (int i = 0; i < 20000; ++i) lines.push_back("Warning: Line " + std::to_string(i) + "\n");
    {
        SpillText text(100, {missing, testing::TempDir()});
        for (const std::string& line : lines) {
            text.Append(line.substr(0, 8));
            text.Append(line.substr(8));
            expected += line;
        }
        EXPECT_EQ(text.Text(), expected);
    }
    SpillText text(100, {missing});
    for (const std::string& line : lines) {
        text.Append(line.substr(0, 8));
        text.Append(line.substr(8));
    }
    const std::string back = text.Text();
    EXPECT_EQ(text.Size(), static_cast<std::int64_t>(expected.size()));
    // The memory part and the piece that found no file, whole lines.
    const std::size_t warning = back.rfind("Warning: ");
    ASSERT_NE(warning, std::string::npos);
    const std::string kept = back.substr(0, warning);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), '\n');
    EXPECT_EQ(expected.compare(0, kept.size(), kept), 0);
    EXPECT_LT(kept.size(), std::size_t{200 * 1024});
    const long long counted = std::count(
        expected.begin() + static_cast<std::ptrdiff_t>(kept.size()), expected.end(), '\n');
    EXPECT_EQ(back.substr(warning),
              "Warning: " + std::to_string(counted) +
                  " more messages of this file not shown (no room to hold them)\n");
}

TEST(SpillText, TheTemporaryFolderIsTmpdirFirst) {
    const char* was = std::getenv("TMPDIR");
    const std::string saved = was != nullptr ? was : "";
    ::setenv("TMPDIR", "/var/somewhere", 1);
    EXPECT_EQ(SpillText::TemporaryFolder(), "/var/somewhere");
    ::setenv("TMPDIR", "", 1);
    EXPECT_EQ(SpillText::TemporaryFolder(), "/tmp");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(SpillText::TemporaryFolder(), "/tmp");
    if (was != nullptr) ::setenv("TMPDIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace platform
