// Opening, creating, refusing and locking books.

#include "book/opening_book.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "book/internal/book_test_util.h"

namespace book {
namespace {

using testing_util::BlockTemplate;
using testing_util::Bytes;
using testing_util::FreshPath;
using testing_util::NewBookBytes;
using testing_util::Put16;
using testing_util::Put32;
using testing_util::ReadFileBytes;
using testing_util::WriteFileBytes;

// The tests drive the opening, creating, refusing and locking of a book file from outside. Most of
// them lay down a file byte by byte or through an earlier OpeningBook, open it, ask for node
// count, version and block lists, and then compare the file with expected bytes. A new book is
// 1088 bytes: a 64-byte header, a 512-byte node block at 64 and a 512-byte edge block at 576. The
// cases damage or extend that image at known offsets. Books in inner scopes are destroyed, and so
// release the file, before the next opener comes.
TEST(OpenBook, MissingOrEmptyFileBecomesTheNewBook) {
    for (bool keepExisting : {true, false}) {
        for (bool existsEmpty : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "keepExisting " << keepExisting << " empty file " << existsEmpty);
            const std::string path = FreshPath("new.book");
            if (existsEmpty) WriteFileBytes(path, {});
            OpeningBook book;
            ASSERT_TRUE(book.OpenBook(path, keepExisting));
            EXPECT_TRUE(book.IsOpen());
            EXPECT_EQ(book.GetNodeCount(), 1);
            EXPECT_EQ(book.GetVersion(), 2);
            // The header takes bytes 0 to 63, so the first node block starts at 64; one block of
            // 512 bytes later, at 576, comes the first edge block.
            EXPECT_EQ(OpeningBookTestPeer::NodeBlocks(book), std::vector<std::uint32_t>{64});
            EXPECT_EQ(OpeningBookTestPeer::EdgeBlocks(book), std::vector<std::uint32_t>{576});
            // The book is still open here, so the new image has to be in the file when OpenBook
            // returns, not only after CloseBook.
            EXPECT_EQ(ReadFileBytes(path), NewBookBytes());
            // Starts from sevens so that the zeros checked below must come from the read and not
            // from the initial value.
            BookNode root{7, 7};
            ASSERT_TRUE(OpeningBookTestPeer::ReadNode(book, 0, root));
            EXPECT_EQ(root.edgeCount, 0);
            EXPECT_EQ(root.edgePos, 0);
        }
    }
}

// Exercises a root with one edge to a second node, so both the node block and the edge block hold
// data when the file is opened again.
TEST(OpenBook, ReopeningKeepsTheBookByteForByte) {
    const std::string path = FreshPath("reopen.book");
    {
        OpeningBook book;
        ASSERT_TRUE(book.OpenBook(path, true));
        const NodeId child = book.NewNode();
        ASSERT_EQ(child, 1);
        ASSERT_TRUE((book.MergeEdge(0, EdgeUpdate::To(chess::MakeMoveCode(12, 28, chess::kPawn),
                                                      kWhite, child, true)) >= 0));
    }
    // Taken after the first book's destructor has run, so these bytes include whatever closing
    // writes, and the path is free for the second opener.
    const Bytes before = ReadFileBytes(path);
    OpeningBook book;
    ASSERT_TRUE(book.OpenBook(path, true));
    EXPECT_EQ(book.GetNodeCount(), 2);
    EXPECT_EQ(book.GetVersion(), 2);
    EXPECT_EQ(book.FindChild(0, chess::MakeMoveCode(12, 28, chess::kPawn)), 1);
    // Closed before the comparison so that a write made on closing would also show up.
    book.CloseBook();
    EXPECT_EQ(ReadFileBytes(path), before);
}

// The earlier book has two nodes; ending with the exact new image shows that no trace of the
// second one stays behind, in the count or in the bytes.
TEST(OpenBook, WithoutKeepingAnExistingBookStartsOver) {
    const std::string path = FreshPath("restart.book");
    {
        OpeningBook book;
        ASSERT_TRUE(book.OpenBook(path, true));
        ASSERT_EQ(book.NewNode(), 1);
    }
    OpeningBook book;
    ASSERT_TRUE(book.OpenBook(path, false));
    EXPECT_EQ(book.GetNodeCount(), 1);
    book.CloseBook();
    EXPECT_EQ(ReadFileBytes(path), NewBookBytes());
}

TEST(OpenBook, VersionOneMagic) {
    const std::string path = FreshPath("v1.book");
    Bytes bytes = NewBookBytes();
    // Byte 6 is the version digit of the magic. The rest stays as in a version 2 book, so the
    // reported version can only come from this digit.
    bytes[6] = '1';
    WriteFileBytes(path, bytes);
    OpeningBook book;
    ASSERT_TRUE(book.OpenBook(path, true));
    EXPECT_EQ(book.GetVersion(), 1);
    EXPECT_EQ(book.GetNodeCount(), 1);
}

// Books whose node chains say how many nodes they hold.
TEST(OpenBook, NodeCountComesFromTheChain) {
    struct Case {
        const char* name;
        std::uint16_t firstFreeOffset;
        // An int and not a 16-bit value, because 0 is a real case here and -1 has to stay distinct
        // from it.
        int secondFreeOffset;  // -1: one node block only
        int expected;
    };
    const Case cases[] = {
        {"OneFullBlock", 512, -1, 63},
        {"SecondBlockWithOneNode", 512, 16, 64},
        {"SecondBlockWithFreeOffsetZero", 512, 0, 63},
        {"OneBlockWithFreeOffsetZero", 0, -1, 0},
        {"SecondBlockFull", 512, 512, 126},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = FreshPath("count.book");
        Bytes bytes = NewBookBytes();
        // 68 is the free offset of the first node block: block start 64 plus 4, after the 32-bit
        // link.
        Put16(bytes, 68, c.firstFreeOffset);
        if (c.secondFreeOffset >= 0) {
            // 1088 is the end of the new book's image, which is where the second block is appended
            // below; the link in the first node block has to name exactly that position.
            Put32(bytes, 64, 1088);
            Bytes second = BlockTemplate();
            Put16(second, 4, static_cast<std::uint16_t>(c.secondFreeOffset));
            bytes.insert(bytes.end(), second.begin(), second.end());
        }
        WriteFileBytes(path, bytes);
        OpeningBook book;
        ASSERT_TRUE(book.OpenBook(path, true));
        EXPECT_EQ(book.GetNodeCount(), c.expected);
        EXPECT_EQ(OpeningBookTestPeer::NodeBlocks(book).size(), c.secondFreeOffset >= 0 ? 2u : 1u);
        book.CloseBook();
        // Counting must not write. That includes the book with free offset 0, which opens with
        // zero nodes and gets no root, unlike the free offset 8 of an interrupted creation.
        EXPECT_EQ(ReadFileBytes(path), bytes);
    }
}

// A run killed while it created the book leaves the empty blocks without the
// root; opening finishes the job.
TEST(OpenBook, InterruptedCreationGetsItsRoot) {
    const std::string path = FreshPath("interrupted.book");
    Bytes bytes = NewBookBytes();
    // 8 is the offset of slot 0, so the block claims no used slot; a finished new book has 16
    // here, one slot further.
    Put16(bytes, 68, 8);
    // Slot 0 lies at 64 + 8 = 72. Filling it with something other than a root makes the final
    // comparison prove that the root was really written, not just the free offset moved on.
    Put32(bytes, 72, 0x01F80000);  // what the block template left in slot 0
    WriteFileBytes(path, bytes);
    OpeningBook book;
    ASSERT_TRUE(book.OpenBook(path, true));
    EXPECT_EQ(book.GetNodeCount(), 1);
    book.CloseBook();
    EXPECT_EQ(ReadFileBytes(path), NewBookBytes());
}

// A full disk while a new book is written: the open fails and the file is
// left empty, not as a piece of a book that every later run would refuse.
TEST(OpenBook, NewBookThatCannotBeWrittenWholeLeavesTheFileEmpty) {
    const std::string path = FreshPath("full-disk.book");
    // No byte fits, the write stops inside the first node block, or it stops one byte short of the
    // full 1088.
    for (const rlim_t room : {rlim_t{0}, rlim_t{100}, rlim_t{1087}}) {
        SCOPED_TRACE(testing::Message() << room << " bytes of room");
        // The path is shared by the rounds, and the previous one ends with a whole book in it,
        // which would open without needing any room.
        std::filesystem::remove(path);
        // Writes past `room` fail with EFBIG, as on a full disk.
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default SIGXFSZ ends the process; ignored, it lets the write return its error to
        // OpenBook.
        const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // Only the soft limit is lowered. A process without privileges could not raise the hard
        // limit again.
        limit.rlim_cur = room;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        OpeningBook book;
        // The result is stored, not asserted, so that nothing can leave the test before the limit
        // is restored. The limit holds for the whole process, including later tests.
        const bool opened = book.OpenBook(path, true).Ok();
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        ::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(opened);
        EXPECT_FALSE(book.IsOpen());
        EXPECT_EQ(std::filesystem::file_size(path), 0u);
        // The same object and the emptied file both have to be usable again once there is room.
        ASSERT_TRUE(book.OpenBook(path, true));
        EXPECT_EQ(book.GetNodeCount(), 1);
        book.CloseBook();
        EXPECT_EQ(ReadFileBytes(path), NewBookBytes());
    }
}

// Files that are not books, or whose chains are damaged: refused, and not a
// byte of them changes, whether or not the caller wanted the file kept.
TEST(OpenBook, RefusesWhatIsNoSoundBookAndLeavesItAlone) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    // Starts from a sound new book each time, so a case fails only for the damage its change
    // makes.
    auto damaged = [&](const char* name, auto&& change) {
        Bytes b = NewBookBytes();
        change(b);
        cases.push_back({name, b});
    };
    const Bytes full = NewBookBytes();
    auto cut = [&](std::size_t size) {
        return Bytes(full.begin(), full.begin() + static_cast<long>(size));
    };
    cases.push_back({"OneByte", Bytes{'M'}});
    cases.push_back({"SixtyThreeBytes", cut(63)});
    cases.push_back({"HeaderOnly", cut(64)});
    // 584 is 576 + 8: the heads of both blocks are there, but the edge block's slots are cut off.
    cases.push_back({"BothFirstLinksButNoWholeBlocks", cut(584)});
    cases.push_back({"LastByteMissing", cut(1087)});
    damaged("WrongMagic", [](Bytes& b) { b[0] = 'X'; });
    damaged("EighthByteNotZero", [](Bytes& b) { b[7] = ' '; });
    damaged("VersionThree", [](Bytes& b) { b[6] = '3'; });
    damaged("NodeLinkNotABlock", [](Bytes& b) {
        // Blocks start at 64 plus a multiple of 512, and 1100 - 64 = 1036 is not one. The file
        // grows to 2048 so that a block at 1100 would fit, which leaves the alignment as the
        // reason to refuse.
        Put32(b, 64, 1100);
        b.resize(2048);
    });
    damaged("NodeLinkToItself", [](Bytes& b) { Put32(b, 64, 64); });
    damaged("EdgeLinkBackwards", [](Bytes& b) {
        Bytes more = BlockTemplate();
        Put32(more, 0, 576);  // 1088 links back to 576: a loop
        b.insert(b.end(), more.begin(), more.end());
        // Both blocks are whole and aligned, so only noticing that the chain returns to 576 stops
        // a walk from 576 to 1088 and back without end.
        Put32(b, 576, 1088);
    });
    // 1088 is a proper block position, but the file ends there.
    damaged("EdgeLinkPastTheEnd", [](Bytes& b) { Put32(b, 576, 1088); });
    // This position is aligned, yet adding 512 to it in 32 bits wraps round to 64. A bounds check
    // done in 32 bits would take the block as lying inside the file.
    damaged("NodeLinkFarAway", [](Bytes& b) { Put32(b, 64, 0xFFFFFE40u); });
    damaged("BlockInBothChains", [](Bytes& b) {
        Bytes more = BlockTemplate();
        b.insert(b.end(), more.begin(), more.end());
        Put32(b, 64, 1088);
        // Either chain is sound by itself; the fault shows only when the two are compared, since
        // nodes and edges would then overwrite each other in block 1088.
        Put32(b, 576, 1088);
    });
    // Slots start at 8, 16, 24 and so on, so 12 falls inside slot 0.
    damaged("FreeOffsetBetweenSlots", [](Bytes& b) { Put16(b, 68, 12); });
    damaged("FreeOffsetBelowFirstSlot", [](Bytes& b) { Put16(b, 68, 4); });
    // 520 is a multiple of 8 but exceeds the block size; 512, a full block, is the largest offset
    // accepted.
    damaged("FreeOffsetPastTheBlock", [](Bytes& b) { Put16(b, 68, 520); });

    for (const Case& c : cases) {
        for (bool keepExisting : {true, false}) {
            if (!keepExisting && c.bytes.size() < 64) continue;  // emptied, then a new book
            SCOPED_TRACE(testing::Message() << c.name << " keepExisting " << keepExisting);
            const std::string path = FreshPath("refused.book");
            WriteFileBytes(path, c.bytes);
            OpeningBook book;
            if (keepExisting) {
                EXPECT_FALSE(book.OpenBook(path, true));
                EXPECT_FALSE(book.IsOpen());
                // -1 marks a book that is not open, which keeps it apart from an open book with
                // zero nodes.
                EXPECT_EQ(book.GetNodeCount(), -1);
                EXPECT_EQ(book.GetVersion(), 0);
                EXPECT_TRUE(OpeningBookTestPeer::NodeBlocks(book).empty());
                EXPECT_TRUE(OpeningBookTestPeer::EdgeBlocks(book).empty());
                EXPECT_EQ(ReadFileBytes(path), c.bytes);
            } else {
                // Not kept: whatever it held, it becomes a new book.
                ASSERT_TRUE(book.OpenBook(path, false));
                book.CloseBook();
                EXPECT_EQ(ReadFileBytes(path), NewBookBytes());
            }
        }
    }
}

TEST(OpenBook, RefusesPathsThatAreNoFile) {
    const std::string folder = FreshPath("a_folder");
    std::filesystem::create_directory(folder);
    OpeningBook book;
    EXPECT_FALSE(book.OpenBook(folder, true));
    EXPECT_FALSE(book.OpenBook(folder, false));
    EXPECT_FALSE(book.OpenBook(FreshPath("missing_folder") + "/x.book", true));
    // The null device reads as empty, just like the empty file that OpenBook turns into a new
    // book, so it has to be refused for not being a regular file.
    EXPECT_FALSE(book.OpenBook("/dev/null", true));
    EXPECT_FALSE(book.OpenBook("/dev/null", false));
    EXPECT_FALSE(book.IsOpen());
    EXPECT_EQ(book.GetNodeCount(), -1);
}

// Both openers live in one process, so the lock must also work between two opens of the same
// process. Classic POSIX record locks belong to the process and would let the second one in.
TEST(OpenBook, ABookIsHeldByOneOpenerOnly) {
    const std::string path = FreshPath("locked.book");
    OpeningBook first;
    ASSERT_TRUE(first.OpenBook(path, true));
    ASSERT_EQ(first.NewNode(), 1);
    const Bytes before = ReadFileBytes(path);
    for (bool keepExisting : {true, false}) {
        OpeningBook second;
        // With keepExisting false the lock has to be won before the file is emptied; otherwise a
        // refused opener would already have destroyed the first one's book.
        EXPECT_FALSE(second.OpenBook(path, keepExisting));
        EXPECT_FALSE(second.IsOpen());
        EXPECT_EQ(ReadFileBytes(path), before);  // not emptied, not written
    }
    // The first opener goes on undisturbed, and once it closes the book is free.
    EXPECT_EQ(first.NewNode(), 2);
    first.CloseBook();
    OpeningBook third;
    ASSERT_TRUE(third.OpenBook(path, true));
    // The root plus nodes 1 and 2: the node added after the refused attempts was stored as well.
    EXPECT_EQ(third.GetNodeCount(), 3);
}

TEST(OpenBook, CloseBookIsSafeTwiceAndLeavesTheBookClosed) {
    OpeningBook book;
    book.CloseBook();  // on a book never opened
    const std::string path = FreshPath("close.book");
    ASSERT_TRUE(book.OpenBook(path, true));
    book.CloseBook();
    book.CloseBook();
    EXPECT_FALSE(book.IsOpen());
    EXPECT_EQ(book.GetNodeCount(), -1);
    EXPECT_EQ(book.GetVersion(), 0);
    EXPECT_TRUE(OpeningBookTestPeer::NodeBlocks(book).empty());
    EXPECT_TRUE(OpeningBookTestPeer::EdgeBlocks(book).empty());
    // A closed book refuses every operation.
    BookNode node;
    EXPECT_FALSE(OpeningBookTestPeer::ReadNode(book, 0, node));
    EXPECT_FALSE(OpeningBookTestPeer::WriteNode(book, 0, node));
    EXPECT_EQ(book.NewNode(), -1);
    EXPECT_EQ(book.FindChild(0, 1), -1);
    EXPECT_FALSE(book.MergeEdge(0, EdgeUpdate::To(1, kWhite, 0, true)) >= 0);
    EXPECT_EQ(OpeningBookTestPeer::AllocateEdgeStorage(book, 1), -1);
    EXPECT_EQ(OpeningBookTestPeer::AppendBlock(book), -1);
    EXPECT_EQ(ReadFileBytes(path), NewBookBytes());
    // And it can be opened again.
    ASSERT_TRUE(book.OpenBook(path, true));
    EXPECT_EQ(book.GetNodeCount(), 1);
}

// ---------------------------------------------------------------------------
// Read-only opening

// The eight bytes of either version's header make a book file for the
// run's arguments; nothing else does, and no pipe or folder is read.
TEST(HasBookHeader, TheWholeMagicOfEitherVersion) {
    struct Case {
        const char* name;
        std::string bytes;
        bool book;
    };
    const Bytes fresh = NewBookBytes();
    const Case kCases[] = {
        {"version-2", std::string(fresh.begin(), fresh.end()), true},
        {"version-1-header-only", std::string("MOXBK01\0", 8), true},
        {"blank-for-zero", "MOXBK02 and then some text", false},
        {"version-3", std::string("MOXBK03\0", 8) + std::string(1080, '\0'), false},
        {"seven-bytes", "MOXBK02", false},
        {"empty", "", false},
        {"pgn", "[Event \"E\"]\n1. e4 *\n", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = FreshPath(std::string(c.name) + ".book");
        WriteFileBytes(path, Bytes(c.bytes.begin(), c.bytes.end()));
        EXPECT_EQ(HasBookHeader(path), c.book);
    }
    EXPECT_FALSE(HasBookHeader(FreshPath("missing.book")));
    const std::string folder = FreshPath("folder.book");
    std::filesystem::create_directory(folder);
    EXPECT_FALSE(HasBookHeader(folder));
    // A pipe would wait for a writer if it were opened; it is not.
    const std::string pipe = FreshPath("pipe.book");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(HasBookHeader(pipe));
}

TEST(OpenBookReadOnly, ReadsTheGraphAndRefusesEveryWrite) {
    const std::string path = FreshPath("readonly.book");
    const chess::Move e4 = chess::MakeMoveCode(12, 28, chess::kPawn);
    {
        OpeningBook writer;
        ASSERT_TRUE(writer.OpenBook(path, true));
        const NodeId child = writer.NewNode();
        ASSERT_TRUE(writer.MergeEdge(0, EdgeUpdate::To(e4, kBothSides, child, true)) >= 0);
    }
    const Bytes before = ReadFileBytes(path);
    OpeningBook book;
    const OpeningBook::OpenStatus opened = book.OpenBookReadOnly(path);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened.GetKind(), OpeningBook::OpenFailure::None);
    EXPECT_TRUE(book.IsReadOnly());
    EXPECT_EQ(book.GetNodeCount(), 2);
    EXPECT_EQ(book.GetVersion(), 2);
    EXPECT_EQ(book.FindChild(0, e4), 1);
    BookNode root;
    ASSERT_TRUE(OpeningBookTestPeer::ReadNode(book, 0, root));
    BookEdge edge;
    ASSERT_TRUE(OpeningBookTestPeer::ReadEdges(book, root.edgePos, 1, &edge));
    EXPECT_EQ(book.MoveFromStored(edge.move), e4);

    const chess::Move d4 = chess::MakeMoveCode(11, 27, chess::kPawn);
    EXPECT_FALSE(book.MergeEdge(0, EdgeUpdate::To(e4, kWhite, 1, true)) >= 0);  // a merge in place
    // The root has no edge for this move yet, so the merge would need new edge storage, while the
    // one above would only rewrite an existing edge.
    EXPECT_FALSE(book.MergeEdge(0, EdgeUpdate::To(d4, kWhite, 0, true)) >= 0);  // a grown list
    EXPECT_EQ(book.NewNode(), -1);
    EXPECT_EQ(OpeningBookTestPeer::AllocateNodeSlot(book), -1);
    EXPECT_FALSE(OpeningBookTestPeer::WriteNode(book, 0, root));
    EXPECT_FALSE(OpeningBookTestPeer::WriteEdges(book, root.edgePos, 1, &edge));
    EXPECT_EQ(OpeningBookTestPeer::AllocateEdgeStorage(book, 1), -1);
    EXPECT_FALSE(OpeningBookTestPeer::FreeEdgeStorage(book, root.edgePos, 1));
    EXPECT_EQ(OpeningBookTestPeer::AppendBlock(book), -1);
    EXPECT_FALSE(OpeningBookTestPeer::WriteBlockLink(book, 576, BlockLink{}));
    EXPECT_FALSE(OpeningBookTestPeer::WriteChunkHeader(book, 600, ChunkHeader{}));
    EXPECT_EQ(book.GetNodeCount(), 2);
    EXPECT_EQ(OpeningBookTestPeer::EdgeBlocks(book), std::vector<std::uint32_t>{576});
    EXPECT_EQ(ReadFileBytes(path), before);

    // Closing ends the read-only state: the same object may then write.
    book.CloseBook();
    EXPECT_FALSE(book.IsReadOnly());
    ASSERT_TRUE(book.OpenBook(path, true));
    EXPECT_FALSE(book.IsReadOnly());
    // Nodes 0 and 1 were there before, so getting 2 shows that the refused calls used up no node
    // number.
    EXPECT_EQ(book.NewNode(), 2);
}

// Readers hold a shared lock and a writer an exclusive one, and the refusal works in both
// directions. The writer object that failed is used again after both readers have closed.
TEST(OpenBookReadOnly, ReadersShareAndExcludeAWriter) {
    const std::string path = FreshPath("shared.book");
    {
        OpeningBook maker;
        ASSERT_TRUE(maker.OpenBook(path, true));
    }
    OpeningBook firstReader;
    OpeningBook secondReader;
    ASSERT_TRUE(firstReader.OpenBookReadOnly(path));
    ASSERT_TRUE(secondReader.OpenBookReadOnly(path));
    OpeningBook writer;
    EXPECT_FALSE(writer.OpenBook(path, true));
    firstReader.CloseBook();
    secondReader.CloseBook();
    ASSERT_TRUE(writer.OpenBook(path, true));
    OpeningBook lateReader;
    const OpeningBook::OpenStatus refused = lateReader.OpenBookReadOnly(path);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.GetKind(), OpeningBook::OpenFailure::Locked);
    EXPECT_FALSE(lateReader.IsOpen());
}

// A reader that stays open may let a writer in between its uses.
TEST(OpenBookReadOnly, AReleasedLockLetsAWriterInAndIsRetakenAfterIt) {
    const std::string path = FreshPath("released.book");
    {
        OpeningBook maker;
        ASSERT_TRUE(maker.OpenBook(path, true));
    }
    OpeningBook reader;
    ASSERT_TRUE(reader.OpenBookReadOnly(path));
    reader.ReleaseReadLock();
    {
        OpeningBook writer;
        ASSERT_TRUE(writer.OpenBook(path, true));
        // The reader object stays open, but while the writer holds the book it cannot get its lock
        // back; a failed attempt does not spoil the later one.
        EXPECT_FALSE(reader.RetakeReadLock());
    }
    ASSERT_TRUE(reader.RetakeReadLock());
    OpeningBook writer;
    // Shows that the retaken lock is a real one: it shuts out a writer again.
    EXPECT_FALSE(writer.OpenBook(path, true));
    // A book open for writing has no reader's lock to give up.
    reader.CloseBook();
    ASSERT_TRUE(writer.OpenBook(path, true));
    // Must leave the writer's exclusive lock in place; the refused reader at the end proves that
    // it does.
    writer.ReleaseReadLock();
    EXPECT_FALSE(writer.RetakeReadLock());
    OpeningBook other;
    EXPECT_FALSE(other.OpenBookReadOnly(path));
}

TEST(OpenBookReadOnly, SaysWhyItRefuses) {
    using Failure = OpeningBook::OpenFailure;
    const std::string missing = FreshPath("missing.book");
    const std::string empty = FreshPath("empty.book");
    WriteFileBytes(empty, {});
    const std::string text = FreshPath("text.book");
    WriteFileBytes(text, Bytes(100, 'x'));
    // What a run killed while making the book leaves: the blocks, no root.
    const std::string rootless = FreshPath("rootless.book");
    Bytes noRoot = NewBookBytes();
    // Free offset 8 means no node is stored. OpenBook would add the root, but a read-only open may
    // not write, so it has to report NotABook.
    Put16(noRoot, 68, 8);
    WriteFileBytes(rootless, noRoot);
    const std::string folder = FreshPath("folder");
    std::filesystem::create_directories(folder);
    const std::string pipe = FreshPath("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);  // opening it must not wait for a writer
    const struct {
        std::string path;
        Failure expected;
    } cases[] = {{missing, Failure::CannotOpen}, {empty, Failure::NotABook},
                 {text, Failure::NotABook},      {rootless, Failure::NotABook},
                 {folder, Failure::CannotOpen},  {"/dev/null", Failure::NotABook},
                 {pipe, Failure::NotABook}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Noted before the open, because the missing path must still be missing afterwards.
        const bool existed = std::filesystem::exists(c.path);
        // Reading a pipe would wait: only plain files are compared.
        const bool plain = std::filesystem::is_regular_file(c.path);
        const Bytes before = plain ? ReadFileBytes(c.path) : Bytes{};
        OpeningBook book;
        const OpeningBook::OpenStatus refused = book.OpenBookReadOnly(c.path);
        EXPECT_FALSE(refused);
        EXPECT_EQ(refused.GetKind(), c.expected);
        EXPECT_FALSE(book.IsOpen());
        EXPECT_EQ(std::filesystem::exists(c.path), existed);  // nothing created
        if (plain) {
            EXPECT_EQ(ReadFileBytes(c.path), before);
        }
    }
}

}  // namespace
}  // namespace book
