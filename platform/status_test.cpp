#include "platform/status.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/file.h"

namespace platform {
namespace {

enum class Why { None, Locked, Missing };

TEST(Status, AFailureKeepsItsKindErrorAndText) {
    const StatusOf<Why> ok;
    EXPECT_TRUE(ok);
    EXPECT_EQ(ok.GetKind(), Why::None);
    EXPECT_EQ(ok.Reason(), "");

    const auto locked = StatusOf<Why>::Failure(Why::Locked, 0, "another run holds it");
    EXPECT_FALSE(locked);
    EXPECT_EQ(locked.GetKind(), Why::Locked);
    EXPECT_EQ(locked.Reason(), "another run holds it");

    // Without a text, the reason is the system's words for the error.
    const auto missing = StatusOf<Why>::Failure(Why::Missing, ENOENT);
    EXPECT_EQ(missing.Error(), ENOENT);
    EXPECT_EQ(missing.Reason(), "No such file or directory");
    EXPECT_EQ(SystemFailure(EISDIR).Reason(), "Is a directory");
}

TEST(Status, AFailedOpenCarriesTheSystemsReason) {
    File file;
    const Status missing = file.Open(testing::TempDir() + "/no/such/x.bin", File::Mode::ReadOnly);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.Error(), ENOENT);
    // The reason stays with the result whatever errno does after it.
    errno = 0;
    EXPECT_EQ(missing.Reason(), "No such file or directory");
    const Status folder = file.Open(testing::TempDir(), File::Mode::ReadOnly);
    EXPECT_EQ(folder.Error(), EISDIR);
    EXPECT_FALSE(file.IsOpen());
}

}  // namespace
}  // namespace platform
