#include "platform/mapped_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/file.h"

namespace platform {
namespace {

std::string TempPath(const std::string& name) {
    return (std::filesystem::path(testing::TempDir()) / name).string();
}

class MappedFileTest : public testing::Test {
protected:
    void SetUp() override {
        // One file per test and process: ctest runs the tests side by side.
        path_ = TempPath(std::string("mapped_file_") +
                         testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                         std::to_string(::getpid()) + ".bin");
        std::filesystem::remove(path_);
        ASSERT_TRUE(file_.Open(path_, File::Mode::ReadWriteKeep));
        ASSERT_TRUE(file_.WriteAt(0, "0123456789", 10));
    }
    void TearDown() override {
        file_.Close();
        std::filesystem::remove(path_);
    }
    std::string FileText() {
        File reader;
        if (!reader.Open(path_, File::Mode::ReadOnly)) return "?";
        std::string text(static_cast<std::size_t>(reader.Length()), '\0');
        if (reader.Read(text.data(), text.size()) != static_cast<std::int64_t>(text.size())) {
            return "?";
        }
        return text;
    }

    std::string path_;
    File file_;
};

// Stores through the view are on the file at once, without unmapping.
TEST_F(MappedFileTest, StoresReachTheFileAtOnce) {
    MappedFile view;
    ASSERT_TRUE(view.Map(file_.Descriptor(), 10, 4096));
    EXPECT_EQ(view.Length(), 10);
    EXPECT_EQ(std::memcmp(view.Data(), "0123456789", 10), 0);
    std::memcpy(view.Data() + 2, "ab", 2);
    EXPECT_EQ(FileText(), "01ab456789");
    // And writes to the file show in the view.
    ASSERT_TRUE(file_.WriteAt(9, "z", 1));
    EXPECT_EQ(view.Data()[9], 'z');
}

// The file grows first, then the view: inside the reserved range it stays in
// place; past it, it moves to a larger range and keeps the bytes.
// Pages handed back lose nothing stored through them: the bytes are the
// file's, and the view shows them again (and takes stores) when touched.
TEST_F(MappedFileTest, ReleasedPagesKeepTheirBytes) {
    const std::int64_t size = 3 * 4096 + 100;
    std::string text(static_cast<std::size_t>(size), 'x');
    ASSERT_TRUE(file_.WriteAt(0, text.data(), text.size()));
    MappedFile view;
    ASSERT_TRUE(view.Map(file_.Descriptor(), size, size));
    view.Data()[5] = 'a';
    view.Data()[4096 + 7] = 'b';
    view.Data()[size - 1] = 'c';
    // A range that is no whole page, one past the end, and one empty.
    view.Release(10, 4096 + 20);
    view.Release(0, size + 8192);
    view.Release(200, 100);
    EXPECT_EQ(view.Data()[5], 'a');
    EXPECT_EQ(view.Data()[4096 + 7], 'b');
    EXPECT_EQ(view.Data()[size - 1], 'c');
    view.Data()[6] = 'd';
    // Synced by range: the stores of the range and the rest alike are the
    // file's bytes now.
    ASSERT_TRUE(view.Sync(4096, size));
    ASSERT_TRUE(view.Sync(100, 50));
    text[5] = 'a';
    text[6] = 'd';
    text[4096 + 7] = 'b';
    text[static_cast<std::size_t>(size - 1)] = 'c';
    EXPECT_EQ(FileText(), text);
}

TEST_F(MappedFileTest, ExtendFollowsTheFile) {
    MappedFile view;
    ASSERT_TRUE(view.Map(file_.Descriptor(), 10, 1));
    const std::int64_t reserved = view.Reserved();
    ASSERT_GE(reserved, 10);
    ASSERT_TRUE(file_.WriteAt(reserved - 1, "e", 1));
    ASSERT_TRUE(view.Extend(reserved));
    EXPECT_EQ(view.Reserved(), reserved);
    EXPECT_EQ(view.Data()[reserved - 1], 'e');

    const std::int64_t grown = 3 * reserved + 5;
    ASSERT_TRUE(file_.WriteAt(grown - 1, "g", 1));
    ASSERT_TRUE(view.Extend(grown));
    EXPECT_EQ(view.Length(), grown);
    EXPECT_GE(view.Reserved(), grown);
    EXPECT_EQ(std::memcmp(view.Data(), "0123456789", 10), 0);
    view.Data()[grown - 2] = 'h';
    const std::string text = FileText();
    ASSERT_EQ(text.size(), static_cast<std::size_t>(grown));
    EXPECT_EQ(text.substr(text.size() - 2), "hg");
    EXPECT_FALSE(view.Extend(grown - 1));  // a view never shrinks
    EXPECT_EQ(view.Length(), grown);
}

TEST_F(MappedFileTest, RefusalsLeaveNothingMapped) {
    MappedFile view;
    EXPECT_FALSE(view.Map(-1, 10, 4096));
    EXPECT_FALSE(view.IsMapped());
    EXPECT_FALSE(view.Extend(20));
    // A read-only descriptor gives no writable view.
    File reader;
    ASSERT_TRUE(reader.Open(path_, File::Mode::ReadOnly));
    EXPECT_FALSE(view.Map(reader.Descriptor(), 10, 4096));
    EXPECT_FALSE(view.IsMapped());
    EXPECT_EQ(view.Data(), nullptr);
    // Nor does a write-only one give any view: every view reads.
    const int writeOnly = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writeOnly, 0);
    EXPECT_FALSE(view.Map(writeOnly, 10, 4096));
    EXPECT_FALSE(view.Map(writeOnly, 10, 10, MappedFile::Access::ReadOnly));
    EXPECT_FALSE(view.IsMapped());
    ::close(writeOnly);
    // A read-only view of it is fine, and sees the file.
    ASSERT_TRUE(view.Map(reader.Descriptor(), 10, 10, MappedFile::Access::ReadOnly));
    EXPECT_EQ(std::memcmp(view.Data(), "0123456789", 10), 0);
}

// A process killed right after its store, with nothing unmapped or synced,
// leaves the stored bytes on the file.
TEST_F(MappedFileTest, KilledProcessLosesNoStore) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        MappedFile view;
        if (!view.Map(file_.Descriptor(), 10, 4096)) ::_exit(1);
        std::memcpy(view.Data() + 5, "KILL", 4);
        ::kill(::getpid(), SIGKILL);
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(FileText(), "01234KILL9");
}

TEST_F(MappedFileTest, MovedViewOwnsTheMapping) {
    MappedFile view;
    ASSERT_TRUE(view.Map(file_.Descriptor(), 10, 4096));
    unsigned char* data = view.Data();
    MappedFile other(std::move(view));
    EXPECT_FALSE(view.IsMapped());
    EXPECT_EQ(other.Data(), data);
    other.Data()[0] = 'M';
    other.Unmap();
    EXPECT_FALSE(other.IsMapped());
    EXPECT_EQ(FileText(), "M123456789");
}

}  // namespace
}  // namespace platform
