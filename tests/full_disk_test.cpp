// Growth that fails: a book on a nearly full file system (a small tmpfs or a
// loop-mounted ext4 image, when the test may mount them), writes refused
// past a file-size limit (RLIMIT_FSIZE, as a quota or a full disk refuses
// them), the book's own size limit lowered by its test hook, and a book at
// the 2 GB limit of 32-bit positions. When the system refuses the growth,
// the run ends with the write failure and its reason (exit code 4); the
// book's own limit gives "Error: Line N: Failed to add game tree to file"
// for the game that met it and ends the run with exit code 4 too. Either
// way the book opens and checks clean; once there is room again, a repeated
// import completes.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "book/internal/book_test_util.h"
#include "book/opening_book.h"
#include "import/book_importer.h"
#include "tests/test_input.h"
#include "tests/tool_run.h"

namespace reliability {
namespace {

// The error for a game that met the book's size limit: its line (where the
// reader left it, at its result token) must be a result line of `pgn`.
// The messages of a file whose import met the book's size limit of `limit`
// bytes: the game's error, then the limit's, both naming the line the game
// ended on, with `name` as the file.
void ExpectFailedAtAGameEnd(const std::string& message, const std::string& pgn, std::int64_t limit,
                            const std::string& name) {
    long long line = 0;
    int end = 0;
    ASSERT_EQ(std::sscanf(message.c_str(), "Error: Line %lld: Failed to add game tree to file\n%n",
                          &line, &end),
              1)
        << message;
    EXPECT_EQ(message.substr(static_cast<std::size_t>(end)),
              "Error: The book has reached its size limit of " + std::to_string(limit) +
                  " bytes; \"" + name + "\" was imported up to line " + std::to_string(line) +
                  "\n");
    std::size_t at = 0;
    for (long long i = 1; i < line && at != std::string::npos; ++i) at = pgn.find('\n', at) + 1;
    ASSERT_LT(at, pgn.size()) << message;
    EXPECT_EQ(pgn.compare(at, 2, "*\n"), 0) << message;
}

// A file system mounted for one test, unmounted when it ends.
class ScopedMount {
public:
    ScopedMount() = default;
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;
    ~ScopedMount() { Unmount(); }
    bool MountTmpfs(const std::string& dir, const std::string& options) {
        dir_ = dir;
        std::filesystem::create_directories(dir_);
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
        return mounted_;
    }
    // Remounts with other options (a larger size, say).
    bool Remount(const std::string& options) {
        return mounted_ &&
               ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
    }
    // Mounts an ext4 image through a loop device, with the mount command.
    bool MountImage(const std::string& image, const std::string& dir) {
        dir_ = dir;
        std::filesystem::create_directories(dir_);
        const std::string command = "mount -o loop '" + image + "' '" + dir_ + "' 2>/dev/null";
        mounted_ = std::system(command.c_str()) == 0;
        return mounted_;
    }
    void Unmount() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
        mounted_ = false;
    }

private:
    std::string dir_;
    bool mounted_ = false;
};

std::string Relative(const std::string& path, const std::string& from) {
    return std::filesystem::path(path).lexically_relative(from).string();
}

// What a run onto a book that cannot grow must show: the write failure with
// the system's reason, exit code 4, and a book that opens and checks clean.
void ExpectStoppedCleanly(const ToolResult& run, const std::string& book, const char* reason) {
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
    EXPECT_EQ(run.err,
              "Error: Failed to write book file \"opening.book\": " + std::string(reason) + "\n\n");
    EXPECT_EQ(run.out.find("Book now contains"), std::string::npos) << run.out;
    EXPECT_EQ(CheckAfterStop(book), std::vector<std::string>{});
    book::OpeningBook opened;
    EXPECT_TRUE(opened.OpenBook(book, true));
}

class FullDisk : public testing::Test {
protected:
    void SetUp() override {
        dir_ = ScratchDir();
        pgn_ = dir_ + "/games.pgn";
        WriteFileBytes(pgn_, RandomGamesPgn(5, 300, 24));
    }
    std::string dir_;
    std::string pgn_;
};

// A tmpfs of a few pages: the book fills it at a different point for each
// size, a block write may be cut short by the last free page, and a filler
// file takes the rest of the room in some rounds.
TEST_F(FullDisk, SmallTmpfsStopsTheImportCleanly) {
    const std::string mountDir = dir_ + "/mnt";
    int rounds = 0;
    for (const int kib : {8, 12, 16, 24, 40, 64}) {
        for (const bool filler : {false, true}) {
            SCOPED_TRACE(testing::Message() << kib << " KiB, filler " << filler);
            ScopedMount mount;
            if (!mount.MountTmpfs(mountDir, "size=" + std::to_string(kib) + "k")) {
                GTEST_SKIP() << "cannot mount a tmpfs here (needs root): full-disk case skipped";
            }
            const std::string book = mountDir + "/opening.book";
            if (filler) {
                // A book first, then a file that takes all the room left.
                ASSERT_EQ(RunTool({"opening.book"}, mountDir).exitCode, 0);
                std::FILE* fill = std::fopen((mountDir + "/filler").c_str(), "wb");
                ASSERT_NE(fill, nullptr);
                const std::string page(100, 'x');
                while (std::fwrite(page.data(), 1, page.size(), fill) == page.size() &&
                       std::fflush(fill) == 0) {
                }
                std::fclose(fill);
            }
            const std::string games = Relative(pgn_, mountDir);
            ExpectStoppedCleanly(RunTool({"opening.book", games}, mountDir), book,
                                 "No space left on device");
            if (filler) std::filesystem::remove(mountDir + "/filler");
            // Room again: the same import now runs to its end.
            ASSERT_TRUE(mount.Remount("size=4m"));
            const ToolResult again = RunTool({"opening.book", games}, mountDir);
            EXPECT_EQ(again.exitCode, 0);
            EXPECT_EQ(again.err, "");
            EXPECT_EQ(CheckAfterStop(book), std::vector<std::string>{});
            ++rounds;
            if (HasFailure()) return;
        }
    }
    std::printf("%d full tmpfs rounds\n", rounds);
}

// The same on ext4 in a loop-mounted image: its own block size and
// allocation, and a book that already has content.
TEST_F(FullDisk, NearlyFullExt4ImageStopsTheImportCleanly) {
    const std::string image = dir_ + "/ext4.img";
    const std::string mountDir = dir_ + "/ext4";
    const std::string make = "truncate -s 2M '" + image + "' && mkfs.ext4 -q -F -b 1024 -m 0 '" +
                             image + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "no mkfs.ext4: ext4 case skipped";
    ScopedMount mount;
    if (!mount.MountImage(image, mountDir)) {
        GTEST_SKIP() << "cannot loop-mount an image here: ext4 case skipped";
    }
    const std::string book = mountDir + "/opening.book";
    const std::string games = Relative(pgn_, mountDir);
    ASSERT_EQ(RunTool({"opening.book", "-DEPTH", "4", games}, mountDir).exitCode, 0);
    // All the room but a few blocks goes to a filler file.
    const std::string fill = "fallocate -l $(( $(df --output=avail -B1 '" + mountDir +
                             "' | tail -1) - 6144 )) '" + mountDir + "/filler' 2>/dev/null";
    if (std::system(fill.c_str()) != 0) GTEST_SKIP() << "no fallocate: ext4 case skipped";
    ExpectStoppedCleanly(RunTool({"opening.book", games}, mountDir), book,
                         "No space left on device");
    std::filesystem::remove(mountDir + "/filler");
    const ToolResult again = RunTool({"opening.book", games}, mountDir);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(CheckAfterStop(book), std::vector<std::string>{});
}

// Writes past a file-size limit fail (EFBIG), at every kind of point: on a
// block boundary, one byte or a link past it, inside a block. After each
// stop, a repeated import without the limit gives the graph of an import
// that never stopped.
TEST_F(FullDisk, WritesRefusedPastAFileSizeLimit) {
    const ToolResult clean = RunTool({"clean.book", "games.pgn"}, dir_);
    ASSERT_EQ(clean.exitCode, 0);
    const std::map<std::string, EdgeFacts> expected = BookEdges(dir_ + "/clean.book");
    const auto full = static_cast<std::int64_t>(std::filesystem::file_size(dir_ + "/clean.book"));
    const std::string book = dir_ + "/opening.book";
    int stops = 0;
    for (std::int64_t blocks = 2; 64 + 512 * blocks < full; blocks += 5) {
        for (const std::int64_t extra : {0, 1, 8, 100, 511}) {
            const std::int64_t limit = 64 + 512 * blocks + extra;
            SCOPED_TRACE(testing::Message() << "limit " << limit);
            std::filesystem::remove(book);
            ExpectStoppedCleanly(
                RunTool({"opening.book", "games.pgn"}, dir_, ToolLimits{60, limit}), book,
                "File too large");
            EXPECT_LE(static_cast<std::int64_t>(std::filesystem::file_size(book)), limit);
            const ToolResult again = RunTool({"opening.book", "games.pgn"}, dir_);
            EXPECT_EQ(again.exitCode, 0);
            EXPECT_EQ(again.err, "");
            const std::map<std::string, EdgeFacts> edges = BookEdges(book);
            ASSERT_EQ(edges.size(), expected.size());
            for (const auto& [path, facts] : expected) {
                const auto found = edges.find(path);
                ASSERT_NE(found, edges.end()) << path;
                EXPECT_EQ(found->second.sides, facts.sides);
                EXPECT_EQ(found->second.hasChild, facts.hasChild);
                EXPECT_GE(found->second.count, facts.count);
            }
            ++stops;
            if (HasFailure()) return;
        }
    }
    std::printf("%d imports stopped by a file-size limit\n", stops);
}

// A new book that cannot even be written whole is refused, and the next run,
// with room, makes the book as if nothing had happened.
TEST_F(FullDisk, NewBookThatCannotBeWrittenIsRefusedAndMadeNextTime) {
    for (const std::int64_t limit : {0, 1, 64, 100, 575, 1000, 1087}) {
        SCOPED_TRACE(testing::Message() << "limit " << limit);
        const std::string book = dir_ + "/opening.book";
        std::filesystem::remove(book);
        const ToolResult refused = RunTool({"opening.book"}, dir_, ToolLimits{60, limit});
        EXPECT_EQ(refused.exitCode, 3);
        // The limit holds for the error text's file too: only a longer one
        // has room for it.
        if (limit >= 100) {
            EXPECT_EQ(refused.err,
                      "\nError: Failed to open book file \"opening.book\": File too large\n");
        }
        const ToolResult made = RunTool({"opening.book", "games.pgn"}, dir_);
        EXPECT_EQ(made.exitCode, 0) << made.err;
        EXPECT_EQ(made.err, "");
        EXPECT_EQ(CheckAfterStop(book), std::vector<std::string>{});
    }
}

// The book's own limit, lowered through the importer's test hook: growth
// stops with the error, now naming the game's line, the file stays within
// the limit, and the book is sound.
TEST_F(FullDisk, LoweredSizeLimitStopsGrowthAtAGame) {
    for (const std::int64_t limit : {1088, 1599, 1600, 1601, 4096, 64 + 512 * 20}) {
        SCOPED_TRACE(testing::Message() << "limit " << limit);
        const std::string book = dir_ + "/limited.book";
        std::filesystem::remove(book);
        {
            app::BookImporter importer;
            ASSERT_TRUE(importer.Open(book));
            importer.SetBookSizeLimitForTesting(limit);
            std::string messages;
            EXPECT_FALSE(importer.ImportPgnFile(pgn_, book::kBothSides, 15, true, messages));
            EXPECT_EQ(importer.LastImportEnd(), app::ImportEnd::SizeLimit);
            ExpectFailedAtAGameEnd(messages, ReadFileBytes(pgn_), limit, pgn_);
            // A later file is still read: what fits in the book as it is
            // goes in (the games before the one that met the limit are all
            // there), and where it needs to grow, the limit is said once.
            std::string again;
            EXPECT_FALSE(importer.ImportPgnFile(pgn_, book::kBothSides, 15, true, again));
            EXPECT_EQ(importer.LastImportEnd(), app::ImportEnd::SizeLimit);
            ExpectFailedAtAGameEnd(again, ReadFileBytes(pgn_), limit, pgn_);
            long long first = 0;
            long long second = 0;
            ASSERT_EQ(std::sscanf(messages.c_str(), "Error: Line %lld", &first), 1);
            ASSERT_EQ(std::sscanf(again.c_str(), "Error: Line %lld", &second), 1);
            EXPECT_GE(second, first);
        }
        EXPECT_LE(static_cast<std::int64_t>(std::filesystem::file_size(book)), limit);
        EXPECT_EQ(CheckAfterStop(book), std::vector<std::string>{});
    }
}

// A book whose file already reaches the last block that 32-bit positions
// allow: growth stops there with the error; no position wraps, and nothing
// is written past 2^31 - 1.
TEST_F(FullDisk, BookAtTheTwoGigabyteLimitStopsWithoutWrapping) {
    const std::string book = dir_ + "/big.book";
    ASSERT_EQ(RunTool({"big.book", "-DEPTH", "3", "games.pgn"}, dir_).exitCode, 0);
    const std::string before = ReadFileBytes(book);
    // A file whose one game has no move the book takes: its messages in a
    // book at its limit are those of any run.
    WriteFileBytes(dir_ + "/bad.pgn", "[Event \"x\"]\n\n1. e5 *\n");
    const ToolResult fresh = RunTool({"fresh.book", "bad.pgn"}, dir_);
    ASSERT_EQ(fresh.exitCode, 0);
    ASSERT_NE(fresh.err, "");
    const std::string badMessages = fresh.err;
    std::filesystem::remove(dir_ + "/fresh.book");
    for (const std::int64_t blocks : {4194303, 4194302}) {
        SCOPED_TRACE(testing::Message() << blocks << " blocks");
        WriteFileBytes(book, before);
        const std::int64_t length = 64 + 512 * blocks;  // sparse: zeros after the book
        std::filesystem::resize_file(book, static_cast<std::uintmax_t>(length));
        // A byte in the last of those blocks keeps them: blocks past the
        // chains that hold nothing are cut off when the book is opened.
        {
            std::fstream end(book, std::ios::in | std::ios::out | std::ios::binary);
            end.seekp(length - 1);
            end.put('\1');
        }
        // The book can take no more: each file that needs it to grow says
        // so once and is imported up to that game; the later files are still
        // read, their messages as in any run; the exit code is 4, also after
        // an input that failed (6).
        const ToolResult run =
            RunTool({"big.book", "missing.pgn", "games.pgn", "bad.pgn", "games.pgn"}, dir_);
        EXPECT_EQ(run.exitCode, 4);
        const std::string missing =
            "Failed to open PGN book file: missing.pgn: No such file or directory\n\n";
        ASSERT_EQ(run.err.compare(0, missing.size(), missing), 0) << run.err;
        const std::size_t badAt = run.err.find(badMessages, missing.size());
        ASSERT_NE(badAt, std::string::npos) << run.err;
        const std::string games = ReadFileBytes(dir_ + "/games.pgn");
        for (const std::string& file : {run.err.substr(missing.size(), badAt - missing.size()),
                                        run.err.substr(badAt + badMessages.size())}) {
            ASSERT_GE(file.size(), 2u);
            ASSERT_EQ(file.substr(file.size() - 2), "\n\n") << run.err;
            ExpectFailedAtAGameEnd(file.substr(0, file.size() - 1), games, 2147483647, "games.pgn");
        }
        EXPECT_NE(run.out.find("Importing bad.pgn"), std::string::npos);
        EXPECT_NE(run.out.find("Importing games.pgn"), run.out.rfind("Importing games.pgn"));
        EXPECT_EQ(CheckAfterStop(book), std::vector<std::string>{});
        const auto after = static_cast<std::int64_t>(std::filesystem::file_size(book));
        EXPECT_LE(after, 2147483647);
        EXPECT_EQ(after, blocks == 4194303 ? length : length + 512);
        book::OpeningBook opened;
        ASSERT_TRUE(opened.OpenBook(book, true));
        using Peer = book::OpeningBookTestPeer;
        for (const std::uint32_t block : Peer::EdgeBlocks(opened)) {
            EXPECT_LT(block, 2147483647u - 511);
        }
        for (const std::uint32_t block : Peer::NodeBlocks(opened)) {
            EXPECT_LT(block, 2147483647u - 511);
        }
    }
    std::filesystem::remove(book);
}

}  // namespace
}  // namespace reliability
