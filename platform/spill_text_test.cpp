/*
 * Checks that text given to SpillText comes back whole and in order, whether it stayed in memory
 * or went past the limit, and that clearing releases the file. The second test compares descriptor
 * counts taken before, during and after use, so nothing else in the process may open or close one
 * in between.
 */
#include "platform/spill_text.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <string>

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

}  // namespace
}  // namespace platform
