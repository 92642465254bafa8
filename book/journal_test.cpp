// The rollback journal beside a book: rolled back by a writer, read through
// by a reader and the checker, read up to its last whole record, removed
// when torn, never followed through a link.

#include "book/internal/journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "book/book_check.h"
#include "book/internal/book_test_util.h"
#include "book/opening_book.h"

namespace book {
namespace {

using testing_util::Bytes;
using testing_util::FreshPath;
using testing_util::MessageCapture;
using testing_util::ReadFileBytes;
using testing_util::WriteFileBytes;

constexpr chess::Move kE2E4 = 28 | 12 << 6 | 1 << 16;
constexpr chess::Move kD2D4 = 27 | 11 << 6 | 1 << 16;
constexpr chess::Move kG1F3 = 21 | 6 << 6 | 2 << 16;

// A book with one line (its commit point), then grown by others that are
// on the file too, and the journal that a run cut off between the two would
// have left: the first book's length and its units that the second changed.
class Journal : public testing::Test {
protected:
    void SetUp() override {
        path_ = FreshPath("journal.book");
        {
            OpeningBook book;
            ASSERT_TRUE(book.OpenBook(path_, true));
            ASSERT_GT(book.MergeEdge(0, EdgeUpdate::WithChild(kE2E4, kWhite, true)), 0);
            ASSERT_TRUE(book.FinishBook());
        }
        before_ = ReadFileBytes(path_);
        {
            OpeningBook book;
            ASSERT_TRUE(book.OpenBook(path_, true));
            ASSERT_GE(book.MergeEdge(0, EdgeUpdate::To(kE2E4, kBlack, 0, true)), 0);
            for (int i = 0; i < 70; ++i) ASSERT_GE(book.NewNode(), 0);  // a second node block
            ASSERT_GE(book.MergeEdge(1, EdgeUpdate::To(kD2D4, kBlack, 0, true)), 0);
            ASSERT_TRUE(book.FinishBook());
        }
        after_ = ReadFileBytes(path_);
        ASSERT_GT(after_.size(), before_.size());
        internal::JournalBuilder journal(static_cast<std::int64_t>(before_.size()));
        for (std::size_t pos = 0; pos < before_.size(); pos += pos == 0 ? 64 : 512) {
            const std::size_t size = pos == 0 ? 64 : 512;
            if (!std::equal(before_.begin() + pos, before_.begin() + pos + size,
                            after_.begin() + pos)) {
                journal.Add(static_cast<std::int64_t>(pos), before_.data() + pos, size);
                ++records_;
            }
        }
        ASSERT_GE(records_, 2);
        journal_ = journal.Bytes();
    }
    std::string JournalPath() const { return path_ + "-journal"; }
    void PutJournal(const Bytes& bytes) { WriteFileBytes(JournalPath(), bytes); }

    std::string path_;
    Bytes before_;
    Bytes after_;
    Bytes journal_;
    int records_ = 0;
};

TEST_F(Journal, AWriterRollsItBackAndSaysSo) {
    PutJournal(journal_);
    MessageCapture messages;
    OpeningBook book;
    ASSERT_TRUE(book.OpenBook(path_, true));
    EXPECT_EQ(messages.Lines(),
              std::vector<std::string>{"Note: Book file \"" + path_ +
                                       "\" was left by an unfinished run: its changes since the "
                                       "last commit point were rolled back"});
    EXPECT_FALSE(std::filesystem::exists(JournalPath()));
    EXPECT_EQ(ReadFileBytes(path_), before_);
    EXPECT_EQ(book.GetNodeCount(), 2);
}

TEST_F(Journal, AReaderAndTheCheckerReadThroughItAndLeaveItThere) {
    PutJournal(journal_);
    MessageCapture messages;
    {
        OpeningBook reader;
        ASSERT_TRUE(reader.OpenBookReadOnly(path_));
        EXPECT_EQ(reader.GetLength(), static_cast<std::int64_t>(before_.size()));
        EXPECT_EQ(reader.GetNodeCount(), 2);
        std::vector<BookEdge> edges;
        ASSERT_TRUE(reader.ReadNodeEdges(0, edges));
        ASSERT_EQ(edges.size(), 1u);
        EXPECT_EQ(edges[0].sides, kWhite);  // not yet for black, as at the commit point
    }
    ASSERT_EQ(messages.Lines().size(), 1u);
    EXPECT_NE(messages.Lines()[0].find("the next moxbook run rolls the rest back"),
              std::string::npos);
    // The checker's figures are those of the commit point, and it tells
    // that it read through the journal, for the reader's own note.
    EXPECT_EQ(messages.Lines()[0], ReadAsOfCommitPointNote(path_));
    CheckFigures figures;
    EXPECT_EQ(CheckBookFile(path_, {}, nullptr, &figures), std::vector<std::string>{});
    EXPECT_TRUE(figures.throughJournal);
    EXPECT_EQ(figures.nodes, 2);
    EXPECT_EQ(figures.edges, 1);
    EXPECT_EQ(figures.unreached, 0);
    EXPECT_EQ(ReadFileBytes(path_), after_);
    EXPECT_EQ(ReadFileBytes(JournalPath()), journal_);
    std::filesystem::remove(JournalPath());
    EXPECT_EQ(CheckBookFile(path_, CheckOptions{true}, nullptr, &figures),
              std::vector<std::string>{});
    EXPECT_FALSE(figures.throughJournal);
    EXPECT_EQ(figures.nodes, 72);
    EXPECT_EQ(figures.edges, 2);
    EXPECT_EQ(figures.unreached, 70);
}

TEST_F(Journal, IsReadUpToItsLastWholeRecord) {
    // The last record cut short, or its bytes changed: the records before it
    // go back, it does not; the length goes back either way.
    const std::size_t lastRecord = journal_.size() - (16 + 512);
    for (const bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "cut short" : "changed");
        WriteFileBytes(path_, after_);
        Bytes journal = journal_;
        if (cut) {
            journal.resize(journal.size() - 100);
        } else {
            journal[lastRecord + 16 + 7] ^= 1;
        }
        PutJournal(journal);
        MessageCapture messages;
        // Such a mix never happens (a record is synced before its unit
        // changes) and need not be a sound book: what was written back is
        // what counts here.
        OpeningBook book;
        (void)book.OpenBook(path_, true);
        book.CloseBook();
        const Bytes now = ReadFileBytes(path_);
        ASSERT_EQ(now.size(), before_.size());
        const std::size_t pos = testing_util::Get32(journal_, lastRecord);
        EXPECT_TRUE(std::equal(now.begin() + pos, now.begin() + pos + 512, after_.begin() + pos));
        EXPECT_TRUE(std::equal(now.begin(), now.begin() + 64, before_.begin()));
        EXPECT_FALSE(std::filesystem::exists(JournalPath()));
    }
}

TEST_F(Journal, ATornHeaderRollsNothingBackAndGoes) {
    for (const std::size_t keep : {std::size_t{0}, std::size_t{20}, std::size_t{31}}) {
        SCOPED_TRACE(keep);
        PutJournal(Bytes(journal_.begin(), journal_.begin() + static_cast<long>(keep)));
        MessageCapture messages;
        OpeningBook book;
        ASSERT_TRUE(book.OpenBook(path_, true));
        EXPECT_EQ(messages.Lines(), std::vector<std::string>{});
        EXPECT_FALSE(std::filesystem::exists(JournalPath()));
        EXPECT_EQ(book.GetNodeCount(), 72);
    }
}

TEST_F(Journal, ALinkIsNeverFollowed) {
    const std::string target = FreshPath("elsewhere");
    WriteFileBytes(target, journal_);
    ASSERT_EQ(::symlink(target.c_str(), JournalPath().c_str()), 0);
    OpeningBook book;
    const OpeningBook::OpenStatus opened = book.OpenBook(path_, true);
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.GetKind(), OpeningBook::OpenFailure::CannotOpen);
    EXPECT_EQ(opened.Error(), ELOOP);
    EXPECT_EQ(ReadFileBytes(path_), after_);
    EXPECT_EQ(ReadFileBytes(target), journal_);
    // A reader reads the book as it stands.
    OpeningBook reader;
    ASSERT_TRUE(reader.OpenBookReadOnly(path_));
    EXPECT_EQ(reader.GetNodeCount(), 72);
    std::filesystem::remove(JournalPath());
}

// Between commit points the file keeps the last one; a commit point writes
// every change and leaves no journal.
TEST_F(Journal, ChangesReachTheFileAtCommitPointsOnly) {
    OpeningBook book;
    ASSERT_TRUE(book.OpenBook(path_, true));
    ASSERT_GE(book.MergeEdge(0, EdgeUpdate::To(kG1F3, kWhite, 0, true)), 0);
    EXPECT_TRUE(book.HasUncommittedChanges());
    EXPECT_EQ(ReadFileBytes(path_, after_.size()), after_);
    ASSERT_TRUE(book.Commit());
    EXPECT_FALSE(book.HasUncommittedChanges());
    EXPECT_FALSE(std::filesystem::exists(JournalPath()));
    EXPECT_NE(ReadFileBytes(path_, after_.size()), after_);
    OpeningBook reader;
    book.CloseBook();
    ASSERT_TRUE(reader.OpenBookReadOnly(path_));
    EXPECT_EQ(reader.FindChild(0, kG1F3), 0);
    EXPECT_EQ(reader.LastFailure(), OpeningBook::Failure::None);
}

// A run killed while it made a new book, after the one write of its bytes:
// the journal of the empty file is hot, the new book whole. Readers read it
// as it stands; the writer rolls it back and makes it again.
TEST(JournalOfANewBook, LeavesAWholeNewBookReadable) {
    const std::string path = FreshPath("new.book");
    {
        OpeningBook book;
        ASSERT_TRUE(book.OpenBook(path, true));
        ASSERT_TRUE(book.FinishBook());
    }
    const Bytes made = ReadFileBytes(path);
    ASSERT_EQ(made.size(), 1088u);
    WriteFileBytes(path + "-journal", internal::JournalBuilder(0).Bytes());
    MessageCapture messages;
    {
        OpeningBook reader;
        ASSERT_TRUE(reader.OpenBookReadOnly(path));
        EXPECT_EQ(reader.GetNodeCount(), 1);
    }
    EXPECT_EQ(CheckBookFile(path), std::vector<std::string>{});
    EXPECT_EQ(messages.Lines(), std::vector<std::string>{});
    OpeningBook book;
    ASSERT_TRUE(book.OpenBook(path, true));
    book.CloseBook();
    EXPECT_EQ(ReadFileBytes(path), made);
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
}

}  // namespace
}  // namespace book
