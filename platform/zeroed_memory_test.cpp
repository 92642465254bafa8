/*
 * Checks that zeroed memory keeps its contents as it grows or moves, and that the page calls
 * change just the bytes they may. The tests write known patterns, make the call, then compare byte
 * by byte, so a lost or misplaced page shows at its index.
 */
#include "platform/zeroed_memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace platform {
namespace {

TEST(ZeroedMemory, GrowingKeepsWhatWasWrittenAndAddsZeros) {
    ZeroedMemory memory;
    EXPECT_EQ(memory.Data(), nullptr);
    ASSERT_TRUE(memory.Grow(100));
    ASSERT_GE(memory.Size(), 100u);
    auto* bytes = static_cast<unsigned char*>(memory.Data());
    // Goes up to Size(), not 100, because the rounded-up rest of the page must read as zeros too.
    for (std::size_t i = 0; i < memory.Size(); ++i) ASSERT_EQ(bytes[i], 0) << i;
    // The values 1 to 100 are all nonzero, so a page replaced by a fresh one would be noticed.
    for (std::size_t i = 0; i < 100; ++i) bytes[i] = static_cast<unsigned char>(i + 1);
    const std::size_t before = memory.Size();

    // Far larger, so the system may have to move it.
    ASSERT_TRUE(memory.Grow(std::size_t{64} << 20));
    ASSERT_GE(memory.Size(), std::size_t{64} << 20);
    // The old pointer may be stale after Grow, so it is taken again before any access.
    bytes = static_cast<unsigned char*>(memory.Data());
    for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], i + 1) << i;
    for (std::size_t i = 100; i < before; ++i) ASSERT_EQ(bytes[i], 0) << i;
    // The new pages, first and last.
    EXPECT_EQ(bytes[before], 0);
    EXPECT_EQ(bytes[memory.Size() - 1], 0);

    // Smaller is no change.
    void* data = memory.Data();
    ASSERT_TRUE(memory.Grow(10));
    EXPECT_EQ(memory.Data(), data);
}

TEST(ZeroedMemory, MovesItsPagesWithIt) {
    ZeroedMemory first;
    ASSERT_TRUE(first.Grow(4096));
    static_cast<unsigned char*>(first.Data())[7] = 42;
    ZeroedMemory second(std::move(first));
    // The source must be left empty, or both destructors would unmap the same pages.
    EXPECT_EQ(first.Data(), nullptr);
    EXPECT_EQ(first.Size(), 0u);
    ASSERT_NE(second.Data(), nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(second.Data())[7], 42);
}

TEST(ZeroedMemory, MoreThanTheSystemGivesIsRefusedAndChangesNothing) {
    ZeroedMemory memory;
    ASSERT_TRUE(memory.Grow(4096));
    static_cast<unsigned char*>(memory.Data())[0] = 1;
    const std::size_t size = memory.Size();
    // This size still rounds up to whole pages without wrapping, so the refusal comes from the
    // system.
    EXPECT_FALSE(memory.Grow(SIZE_MAX / 2));
    EXPECT_EQ(memory.Size(), size);
    EXPECT_EQ(static_cast<unsigned char*>(memory.Data())[0], 1);
}

TEST(PrepareForWriting, LeavesEveryByteAsItWas) {
    // Partly written memory, and a range that starts and ends inside pages.
    ZeroedMemory memory;
    ASSERT_TRUE(memory.Grow(std::size_t{1} << 20));
    auto* bytes = static_cast<unsigned char*>(memory.Data());
    // Two bytes of three stay zero, and a pattern repeating at 251 doesn't line up with the pages.
    for (std::size_t i = 0; i < memory.Size(); i += 3)
        bytes[i] = static_cast<unsigned char>(i % 251);
    // The range ends 4900 bytes before the end of the memory.
    PrepareForWriting(bytes + 100, memory.Size() - 5000);
    for (std::size_t i = 0; i < memory.Size(); ++i) {
        ASSERT_EQ(bytes[i], i % 3 == 0 ? static_cast<unsigned char>(i % 251) : 0) << i;
    }
    PrepareForWriting(bytes, 0);
    // Both bounds round to address 0, so the range is empty and no request is made.
    PrepareForWriting(nullptr, 0);
}

TEST(ReleasePages, ZeroesTheWholePagesWithinTheRangeAndNothingElse) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    ZeroedMemory memory;
    ASSERT_TRUE(memory.Grow(16 * page));
    auto* bytes = static_cast<unsigned char*>(memory.Data());
    std::fill(bytes, bytes + memory.Size(), 7);
    // From inside the first page to inside the last: the pages between go.
    ReleasePages(bytes + 10, memory.Size() - 20);
    for (std::size_t i = 0; i < memory.Size(); ++i) {
        // The range ends 10 bytes before the end, so pages 1 to 14 of 0 to 15 lie wholly within it
        // and the outer two keep their sevens.
        const bool inside = i >= page && i < memory.Size() - page;
        ASSERT_EQ(bytes[i], inside ? 0 : 7) << i;
    }
}

}  // namespace
}  // namespace platform
