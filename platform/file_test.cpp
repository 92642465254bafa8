/*
 * Checks File against real files and a FIFO in the test's temporary folder: what each opening mode
 * does to existing bytes, how reads and writes move or keep the position, and how failures are
 * reported. Several tests reopen the same path in nested scopes, so that one File is closed before
 * the next looks at what it left on the disk. Locks and the read stop need two parties, so those
 * tests use two openings of one file, or helper threads.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace platform {
namespace {

std::string TempPath(const std::string& name) {
    return (std::filesystem::path(testing::TempDir()) / name).string();
}

TEST(File, KeepModeCreatesThenKeepsAndTruncateModeEmpties) {
    const std::string path = TempPath("file_modes.bin");
    // The name is the same on every run and keep mode preserves old bytes, so a leftover file
    // would break the length of 0 expected below.
    std::filesystem::remove(path);
    {
        File f;
        ASSERT_TRUE(f.Open(path, File::Mode::ReadWriteKeep));
        EXPECT_EQ(f.Length(), 0);
        ASSERT_TRUE(f.Write("abcdef", 6));
        EXPECT_EQ(f.Position(), 6);
    }
    {
        File f;
        ASSERT_TRUE(f.Open(path, File::Mode::ReadWriteKeep));
        EXPECT_EQ(f.Length(), 6);
        char buf[16] = {};
        ASSERT_TRUE(f.Seek(2));
        // From position 2 of 6 bytes, 4 are left, though 16 are asked for.
        EXPECT_EQ(f.Read(buf, sizeof buf), 4);  // short read at the end delivers the count
        EXPECT_EQ(std::string(buf, 4), "cdef");
        EXPECT_EQ(f.Read(buf, sizeof buf), 0);
        EXPECT_EQ(f.ReadAt(1, buf, 2), 2);
        EXPECT_EQ(std::string(buf, 2), "bc");
        // Bytes 6 and 7 are the gap; the write at 8 adds two, so the length becomes 10.
        ASSERT_TRUE(f.WriteAt(8, "xy", 2));  // past the end: the gap reads as zeros
        EXPECT_EQ(f.Length(), 10);
    }
    {
        File f;
        ASSERT_TRUE(f.Open(path, File::Mode::ReadWriteTruncate));
        EXPECT_EQ(f.Length(), 0);
    }
}

// A read waiting on a FIFO whose writer neither writes nor closes ends once
// the stop is raised; a regular file reads on whatever the stop says.
TEST(File, ARaisedStopEndsAReadWaitingOnAPipe) {
    const std::string fifo = TempPath("stop.fifo");
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int writer = -1;
    // Opening a FIFO blocks until its other end is opened too, so the two opens must run on
    // different threads.
    std::thread opener([&] { writer = ::open(fifo.c_str(), O_WRONLY); });
    File f;
    ASSERT_TRUE(f.Open(fifo, File::Mode::ReadOnly));
    // The join also makes the thread's store to `writer` visible here.
    opener.join();
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "abc", 3), 3);
    ReadStop stop;
    ASSERT_GE(stop.Descriptor(), 0);
    f.SetReadStop(&stop);
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.Raise();
    });
    char buf[16];
    const auto start = std::chrono::steady_clock::now();
    // What the pipe has comes at once, without waiting to fill the buffer;
    // the next read waits for more, until the stop.
    EXPECT_FALSE(f.WouldWait());
    EXPECT_EQ(f.Read(buf, sizeof buf), 3);
    // The pipe is empty but `writer` is still open, so a read would wait rather than return 0 for
    // the end.
    EXPECT_TRUE(f.WouldWait());
    EXPECT_EQ(f.Read(buf, sizeof buf), -1);
    EXPECT_EQ(errno, ECANCELED);
    raiser.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ::close(writer);

    const std::string plain = TempPath("stop.bin");
    {
        File w;
        ASSERT_TRUE(w.Open(plain, File::Mode::ReadWriteTruncate));
        ASSERT_TRUE(w.Write("abcdef", 6));
    }
    File r;
    ASSERT_TRUE(r.Open(plain, File::Mode::ReadOnly));
    // The stop is still raised from the pipe part above.
    r.SetReadStop(&stop);
    EXPECT_EQ(r.Read(buf, sizeof buf), 6);
}

TEST(File, RefusesWhatItCannotOpen) {
    File f;
    EXPECT_FALSE(f.Open(TempPath("no/such/folder/x.bin"), File::Mode::ReadWriteKeep));
    EXPECT_FALSE(f.Open(testing::TempDir(), File::Mode::ReadOnly));  // a directory
    EXPECT_FALSE(f.Open(testing::TempDir(), File::Mode::ReadWriteKeep));
    EXPECT_FALSE(f.Open(TempPath("missing.bin"), File::Mode::ReadOnly));
    EXPECT_FALSE(f.IsOpen());
    char c;
    EXPECT_EQ(f.Read(&c, 1), -1);
    EXPECT_FALSE(f.Write("a", 1));
    EXPECT_EQ(f.Length(), -1);
}

TEST(File, WriteToAReadOnlyFileFails) {
    const std::string path = TempPath("file_readonly.bin");
    {
        File f;
        ASSERT_TRUE(f.Open(path, File::Mode::ReadWriteTruncate));
    }
    File f;
    ASSERT_TRUE(f.Open(path, File::Mode::ReadOnly));
    EXPECT_FALSE(f.Write("a", 1));
    EXPECT_FALSE(f.WriteAt(0, "a", 1));
}

// Both openings are in one process, so the lock must belong to the opening, not to the process.
TEST(File, ExclusiveLockConflictsWithAnotherOpening) {
    const std::string path = TempPath("file_lock.bin");
    File a;
    File b;
    ASSERT_TRUE(a.Open(path, File::Mode::ReadWriteKeep));
    ASSERT_TRUE(b.Open(path, File::Mode::ReadWriteKeep));
    ASSERT_TRUE(a.TryLockExclusive());
    EXPECT_FALSE(b.TryLockExclusive());
    EXPECT_FALSE(b.TryLockShared());
    // Closing `a` gives up its lock, with no separate unlock call.
    a.Close();
    EXPECT_TRUE(b.TryLockShared());
}

TEST(File, MovedFromFileIsClosed) {
    File a;
    ASSERT_TRUE(a.Open(TempPath("file_move.bin"), File::Mode::ReadWriteKeep));
    File b(std::move(a));
    EXPECT_FALSE(a.IsOpen());
    EXPECT_TRUE(b.IsOpen());
}

}  // namespace
}  // namespace platform
