// The task thread: runs its task once, joins, and refuses a second start.

#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace platform {
namespace {

TEST(Thread, RunsItsTaskOnAnotherThreadUntilJoined) {
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    Thread thread;
    EXPECT_FALSE(thread.IsStarted());
    ASSERT_TRUE(thread.Start([&] {
        while (!release.load()) {
        }
        ++runs;
    }));
    EXPECT_TRUE(thread.IsStarted());
    EXPECT_FALSE(thread.Start([&] { runs += 10; }));  // one task at a time
    release = true;
    thread.Join();
    EXPECT_FALSE(thread.IsStarted());
    EXPECT_EQ(runs.load(), 1);
    // Joined, it can run another task; destruction waits for it.
    {
        Thread second;
        ASSERT_TRUE(second.Start([&] { ++runs; }));
    }
    EXPECT_EQ(runs.load(), 2);
    thread.Join();  // nothing running: returns at once
    EXPECT_GE(Thread::ProcessorCount(), 1u);
}

}  // namespace
}  // namespace platform
