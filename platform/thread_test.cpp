// The task thread: runs its task once, joins, and refuses a second start;
// and the kept threads that run a task side by side.

#include "platform/thread.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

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

TEST(RunSideBySide, EveryThreadRunsTheTaskAtOnceAndTheCallWaitsForAll) {
    // The task only ends when all of its runs have begun: the call returns
    // only if the caller and every helper ran it at once. Several rounds,
    // on the kept threads, with more helpers than before and fewer.
    for (const unsigned helpers : {3u, 3u, 5u, 1u, 0u, 4u}) {
        std::atomic<unsigned> begun{0};
        std::atomic<unsigned> ended{0};
        std::set<std::thread::id> threads;
        std::mutex lock;
        RunSideBySide(helpers, [&] {
            ++begun;
            while (begun.load() < helpers + 1) {
            }
            const std::lock_guard<std::mutex> guard(lock);
            threads.insert(std::this_thread::get_id());
            ++ended;
        });
        EXPECT_EQ(ended.load(), helpers + 1);
        EXPECT_EQ(threads.size(), helpers + 1);
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u);
    }
}

TEST(RunSideBySide, ACallFromWithinATaskGetsThreadsOfItsOwn) {
    std::atomic<unsigned> inner{0};
    std::atomic<unsigned> outer{0};
    RunSideBySide(2, [&] {
        RunSideBySide(2, [&] { ++inner; });
        ++outer;
    });
    EXPECT_EQ(outer.load(), 3u);
    EXPECT_EQ(inner.load(), 9u);
}

TEST(RunSideBySide, TheCallersExceptionComesOutOnceTheHelpersAreDone) {
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<unsigned> helpersDone{0};
    EXPECT_THROW(RunSideBySide(3,
                               [&] {
                                   if (std::this_thread::get_id() == caller) {
                                       throw std::runtime_error("refused");
                                   }
                                   std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                   ++helpersDone;
                               }),
                 std::runtime_error);
    EXPECT_EQ(helpersDone.load(), 3u);
    // The kept threads serve the next call.
    std::atomic<unsigned> runs{0};
    RunSideBySide(3, [&] { ++runs; });
    EXPECT_EQ(runs.load(), 4u);
}

TEST(RunSideBySide, AForkedChildRunsOnThreadsOfItsOwn) {
    // The kept threads are the parent's: a child forked after they were
    // started has none of them, and its call must not wait for them.
    RunSideBySide(2, [] {});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10);  // a wait for threads that are not there ends the child
        std::atomic<unsigned> runs{0};
        RunSideBySide(2, [&] { ++runs; });
        _exit(runs.load() == 3 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace platform
