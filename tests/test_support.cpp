/*
 * Gives tests scratch folders, move codes from text, hand-built book files and byte comparisons
 * with readable failures. Each folder made is noted in a global GoogleTest environment, which
 * deletes them all after the last test. A book image is one growing string: blocks are appended to
 * it, and the field writers then overwrite bytes at absolute positions, all of them through the
 * 16-bit writer.
 */
#include "tests/test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace app::test {

namespace {

// The scratch folders of this process, removed when the tests are done.
class ScratchCleanup : public testing::Environment {
public:
    // A folder can be listed twice, when one test asks for it twice; removing a missing folder is
    // no error, and the error code keeps other failures from throwing.
    void TearDown() override {
        for (const std::string& dir : dirs) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }
    std::vector<std::string> dirs;
};

// Made on first use, so it works whatever the order in which static objects are set up. The
// pointer is not deleted here, because GoogleTest deletes its environments.
ScratchCleanup& Cleanup() {
    static ScratchCleanup* cleanup = [] {
        auto* environment = new ScratchCleanup;  // owned by GoogleTest once added
        testing::AddGlobalTestEnvironment(environment);
        return environment;
    }();
    return *cleanup;
}

// Registered before main runs the tests, so that TearDown is called.
[[maybe_unused]] const ScratchCleanup& kRegistered = Cleanup();

}  // namespace

// A second call in the same test gives the same path and empties it, so a test that needs two
// folders must make them below one result. Outside a test the name is only the prefix and process
// id.
std::string ScratchDir() {
    // The process id keeps apart runs of the same test in parallel, from
    // several build folders say.
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "moxbook_app_" + std::to_string(::getpid());
    if (info != nullptr) {
        name += std::string("_") + info->test_suite_name() + "_" + info->name();
    }
    // Parameterized tests have "/" in their names, which would otherwise make nested folders.
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / name;
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    std::filesystem::create_directories(dir, error);
    EXPECT_FALSE(error) << "cannot make " << dir << ": " << error.message();
    Cleanup().dirs.push_back(dir.string());
    return dir.string();
}

// Reads exactly four characters and checks none: "e2e4" gives 4 + 8 * 1 = 12 and 4 + 8 * 3 = 28.
chess::Move Mv(const char* coordinates, int piece, int captured) {
    const chess::Square from = (coordinates[0] - 'a') + 8 * (coordinates[1] - '1');
    const chess::Square to = (coordinates[2] - 'a') + 8 * (coordinates[3] - '1');
    return chess::MakeMoveCode(from, to, piece, captured);
}

// A failed read also gives an empty list, so the caller can't tell it from a node without edges.
std::vector<book::BookEdge> EdgesOf(book::OpeningBook& book, book::NodeId node) {
    std::vector<book::BookEdge> edges;
    if (!book.ReadNodeEdges(node, edges)) return {};
    return edges;
}

}  // namespace app::test

namespace app::test {

namespace {
constexpr int kHeaderSize = 64;
constexpr int kBlockSize = 512;
}  // namespace

// The tag fills seven bytes and the eighth stays zero. With a 64-byte header the two blocks start
// at 64 and 576, and the image ends at 1088.
BookImage::BookImage(int version) {
    bytes_.assign(kHeaderSize, '\0');
    bytes_.replace(0, 7, version == 1 ? "MOXBK01" : "MOXBK02");
    AddBlock();
    AddBlock();
}

// The 8-byte link comes first and its free offset, 8, is counted from the block's start. One chunk
// covers the rest: 8 + 504 = 512.
int BookImage::AddBlock() {
    const int pos = static_cast<int>(bytes_.size());
    bytes_.append(kBlockSize, '\0');
    Link(pos, 0, 8);
    Chunk(pos + 8, 0, 504);
    return pos;
}

// Low byte first: 0x1234 is stored as 34 12, and higher bits are dropped. at() throws past the end
// instead of growing the string, so the block must be added before its fields are put.
void BookImage::Put16(int pos, unsigned value) {
    bytes_.at(pos) = static_cast<char>(value & 0xff);
    bytes_.at(pos + 1) = static_cast<char>((value >> 8) & 0xff);
}

void BookImage::Put32(int pos, std::uint32_t value) {
    Put16(pos, value & 0xffff);
    Put16(pos + 2, value >> 16);
}

void BookImage::Link(int pos, std::uint32_t nextBlock, unsigned freeOffset) {
    Put32(pos, nextBlock);
    Put16(pos + 4, freeOffset);
    Put16(pos + 6, 0);
}

void BookImage::Node(int pos, std::int32_t edgeCount, std::int32_t edgePos) {
    Put32(pos, static_cast<std::uint32_t>(edgeCount));
    Put32(pos + 4, static_cast<std::uint32_t>(edgePos));
}

// Twelve bytes: move at 0, sides at 4, count at 6, child at 8.
void BookImage::Edge(int pos, std::uint32_t move, unsigned sides, unsigned count,
                     std::int32_t child) {
    Put32(pos, move);
    Put16(pos + 4, sides);
    Put16(pos + 6, count);
    Put32(pos + 8, static_cast<std::uint32_t>(child));
}

void BookImage::Chunk(int pos, unsigned nextFree, unsigned size) {
    Put16(pos, nextFree);
    Put16(pos + 2, size);
}

// Slot 0 lies at 64 + 8 = 72 and takes 8 bytes, which moves the free offset from 8 to 16. The
// node's zeros also overwrite the chunk header that the template put there.
std::string NewBookBytes(int version) {
    BookImage image(version);
    image.Link(64, 0, 16);  // the root has taken slot 0
    image.Node(72, 0, 0);
    return image.Bytes();
}

// Swaps the two low six-bit fields and keeps the bits above: 12 and 28, 0x31c, become 28 and 12,
// 0x70c. Applying it twice gives the first code back.
std::uint32_t Version1Stored(chess::Move move) {
    return (move & ~0xfffu) | ((move >> 6) & 63u) | ((move & 63u) << 6);
}

// Lists at most eight differing bytes, and only within the common length; a longer tail shows up
// in the length part alone.
std::string DescribeDifference(const std::string& expected, const std::string& actual) {
    std::string text;
    if (expected.size() != actual.size()) {
        text += "length " + std::to_string(actual.size()) + ", expected " +
                std::to_string(expected.size()) + "; ";
    }
    int shown = 0;
    const std::size_t common = std::min(expected.size(), actual.size());
    for (std::size_t i = 0; i < common && shown < 8; ++i) {
        if (expected[i] == actual[i]) continue;
        char line[64];
        // Without the casts a negative char would be widened with its sign and print as eight
        // digits.
        std::snprintf(line, sizeof line, "byte %zu: %02x, expected %02x; ", i,
                      static_cast<unsigned char>(actual[i]),
                      static_cast<unsigned char>(expected[i]));
        text += line;
        ++shown;
    }
    return text.empty() ? "equal" : text;
}

testing::AssertionResult SameBytes(const std::string& expected, const std::string& actual) {
    if (expected == actual) return testing::AssertionSuccess();
    return testing::AssertionFailure() << DescribeDifference(expected, actual);
}

}  // namespace app::test
