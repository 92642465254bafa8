/*
 * Takes one output through being given up and through Finish in a real folder, then checks two
 * opens that must fail. Each stage looks at the target's bytes and at the count of entries beside
 * it, so a temporary file left behind would show.
 */
#include "platform/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace platform {
namespace {

// The process id keeps test processes that run at once apart, and removing the folder first drops
// what a stopped run left under the same id.
std::string Scratch() {
    const std::string dir =
        testing::TempDir() + "/moxbook_output_file_" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t Entries(const std::string& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                  std::filesystem::directory_iterator()));
}

TEST(OutputFile, ReplacesWholeKeepsTheModeAndLeavesNothingWhenGivenUp) {
    const std::string dir = Scratch();
    const std::string path = dir + "/out.bin";
    std::ofstream(path) << "old";
    // The mode is set outright, whatever the umask gave, so the check after Finish has a known
    // value to find.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    {
        // Given up (destroyed before Finish): the old file stays, alone.
        OutputFile output;
        ASSERT_TRUE(output.Open(path));
        EXPECT_EQ(output.GetKind(), OutputFile::Kind::Replacement);
        EXPECT_EQ(output.TemporaryPath(), path + ".part" + std::to_string(::getpid()));
        ASSERT_TRUE(output.Write("new", 3));
        // Before Finish the new bytes are only in the temporary file.
        EXPECT_EQ(Read(path), "old");
    }
    EXPECT_EQ(Read(path), "old");
    EXPECT_EQ(Entries(dir), 1u);

    OutputFile output;
    ASSERT_TRUE(output.Open(path));
    ASSERT_TRUE(output.Write("new", 3));
    ASSERT_TRUE(output.Finish());
    EXPECT_EQ(Read(path), "new");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the mode bits alone.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(dir), 1u);

    // A folder is refused, and a name below a missing folder too.
    const Status folder = output.Open(dir);
    EXPECT_FALSE(folder);
    EXPECT_EQ(folder.Error(), EISDIR);
    const Status missing = output.Open(dir + "/missing/out.bin");
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.Error(), ENOENT);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform
