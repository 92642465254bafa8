#include "import/book_importer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "import/book_merge.h"
#include "import/import_pipeline.h"
#include "import/pgn_input.h"
#include "pgn/char_source.h"
#include "pgn/pgn_reader.h"
#include "platform/file.h"
#include "platform/spill_text.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace app {

namespace {

// Merges the games of a file in order, however they were read.
class MergeSink : public GameSink {
public:
    MergeSink(book::OpeningBook& book, book::SideMask sides, int depth, bool countIt,
              platform::SpillText& messages, std::function<void(std::int64_t, std::int64_t)> report)
        : book_(book),
          sides_(sides),
          depth_(depth),
          countIt_(countIt),
          messages_(messages),
          report_(std::move(report)) {}

    bool Take(const GameOfFile& game) override {
        if (!game.message.empty()) {
            messages_.Append(game.message);
            messages_.Append("\n");
        }
        if (!game.gameRead) {
            inputFailed_ = game.inputFailed;
            return false;
        }
        ++gamesRead_;
        if (game.cutShort) ++cutShort_;
        if (!BookImporter::MergeMoves(game.moves, game.rootChildren, book_, sides_, depth_,
                                      countIt_, stack_) &&
            !NoteMergeFailure(game.line)) {
            return false;
        }
        ++games_;
        // A commit point every so many games and at least every second; a
        // commit that fails ends the file, and the sync after it says why.
        if (!book_.CommitWhenDue()) return false;
        if (report_ && games_ % 10 == 0) {
            report_(games_,
                    positionSource_ != nullptr ? positionSource_->Position() : game.position);
        }
        return true;
    }

    // The games' positions are not in their records but asked of `input`
    // when a report needs one (it may cost a system call): the reader on
    // this thread reads nothing while a game merges.
    void TakePositionsFrom(const PgnInput* input) { positionSource_ = input; }

    // The input waits: what was merged is committed, so that the games of a
    // pipe that pauses are in the book at once. A commit that fails fails
    // again at the next game or at the sync after the file, which says why.
    void Idle() override {
        if (book_.HasUncommittedChanges()) (void)book_.Commit();
    }

    // The games read, merged or not (a failed merge), and those cut short.
    std::int64_t GamesRead() const { return gamesRead_; }
    std::int64_t CutShort() const { return cutShort_; }
    // How the file's import ended.
    ImportEnd End() const {
        if (sizeLimitMet_) return ImportEnd::SizeLimit;
        return inputFailed_ ? ImportEnd::InputFailed : ImportEnd::Done;
    }
    bool WriteFailedHere() const { return writeFailed_; }
    // The line of the game at which the book met its size limit.
    std::int64_t SizeLimitLine() const { return sizeLimitLine_; }

private:
    // After a game's merge failed, with the reader's line when it returned
    // the game: adds the message and tells whether the import of the file
    // goes on. A full node stops only that game's merge, where its move did
    // not fit; the book's size limit stops the file. Damage met in the book,
    // or a file that can't be written, stops the file too, and no line of
    // the PGN file is to blame for it; a file that can't be written is told
    // by the run, with the system's reason (BookImporter::LastImportWrite).
    bool NoteMergeFailure(std::int64_t line) {
        using Failure = book::OpeningBook::Failure;
        const Failure failure = book_.LastFailure();
        if (failure == Failure::Write) {
            writeFailed_ = true;
            return false;
        }
        if (failure != Failure::NodeFull && failure != Failure::SizeLimit) {
            messages_.Append("Error: Failed to add game tree to file\n");
            return false;
        }
        messages_.Append(platform::Format("Error: Line %lld: Failed to add game tree to file\n",
                                          static_cast<long long>(line)));
        sizeLimitMet_ = failure == Failure::SizeLimit;
        if (sizeLimitMet_) sizeLimitLine_ = line;
        return failure == Failure::NodeFull;
    }

    book::OpeningBook& book_;
    book::SideMask sides_;
    int depth_;
    bool countIt_;
    platform::SpillText& messages_;
    std::function<void(std::int64_t, std::int64_t)> report_;
    std::vector<BookImporter::MergeLevel> stack_;
    std::int64_t games_ = 0;  // merged
    std::int64_t gamesRead_ = 0;
    std::int64_t cutShort_ = 0;
    bool inputFailed_ = false;
    bool sizeLimitMet_ = false;
    std::int64_t sizeLimitLine_ = 0;
    bool writeFailed_ = false;
    const PgnInput* positionSource_ = nullptr;
};

// Reads the games of `input` one after another on this thread, each handed
// to the sink before the next is read; their records hold no position (see
// MergeSink::TakePositionsFrom).
void ReadOneByOne(PgnInput& input, int depth, GameSink& sink) {
    GameByGame games(input.Source(), input.IsCompressed(), depth);
    for (;;) {
        const GameOfFile read = games.Next();
        if (!sink.Take(read) || !read.gameRead) return;
    }
}

}  // namespace

book::OpeningBook::OpenStatus BookImporter::Open(const std::string& path) {
    using Failure = book::OpeningBook::OpenFailure;
    const book::OpeningBook::OpenStatus opened = book_.OpenBook(path, true);
    const char* reason = nullptr;
    switch (opened.GetKind()) {
        case Failure::Locked:
            reason = "another moxbook run is writing it";
            break;
        case Failure::Reading:
            reason =
                "another program (moxbook-info, moxbook-polyglot export, or moxbook merging it "
                "into another book) is reading it";
            break;
        case Failure::NotABook:
            reason = "not a book file (moxbook-info --check tells more)";
            break;
        case Failure::CannotOpen:  // the system's words for its error
        case Failure::None:
            return opened;
    }
    return book::OpeningBook::OpenStatus::Failure(opened.GetKind(), opened.Error(), reason);
}

platform::Status BookImporter::SyncBook() { return book_.SyncBook(); }

platform::Status BookImporter::LastImportWrite() const {
    if (book_.LastFailure() != book::OpeningBook::Failure::Write) return {};
    return platform::SystemFailure(book_.LastWriteError());
}

platform::Status BookImporter::CloseBook() { return book_.FinishBook(); }

bool BookImporter::ImportPgnFile(const std::string& path, book::SideMask sides, int depth,
                                 bool countIt, std::string& messages, ProgressObserver* observer) {
    platform::SpillText all;
    all.Append(messages);
    const bool imported = ImportPgnFile(path, sides, depth, countIt, all, observer);
    messages = all.Text();
    return imported;
}

bool BookImporter::ImportPgnFile(const std::string& path, book::SideMask sides, int depth,
                                 bool countIt, platform::SpillText& messages,
                                 ProgressObserver* observer) {
    lastEnd_ = ImportEnd::InputFailed;
    if (!book_.IsOpen()) {
        messages.Clear();
        messages.Append("Book file not open\n");
        return false;
    }
    PgnInput input;  // the file, decompressed on the way when its name says so
    if (const platform::Status opened = input.Open(path); !opened) {
        messages.Clear();
        messages.Append("Failed to open PGN book file: " + path + ": " + opened.Reason() + "\n");
        return false;
    }

    const std::int64_t before = messages.Size();
    const std::int64_t length = input.Length();
    // After every tenth game merged: the bytes read by then.
    std::function<void(std::int64_t, std::int64_t)> reportProgress;
    if (observer != nullptr) {
        reportProgress = [observer, length](std::int64_t games, std::int64_t position) {
            // A pipe has no length; its progress is unknown, not a division by 0.
            const double percent =
                length > 0 && position >= 0 ? static_cast<double>(position) * 100.0 / length : -1.0;
            observer->ReportProgress(percent, games);
        };
    }

    // With a second core, other threads read the games (text, moves, trees)
    // while this one merges them into the book; only this thread touches the
    // book, only the reading threads the input. Without one, or when no
    // thread can start, this thread reads each game itself, just before
    // merging it. The sink is the same either way.
    MergeSink sink(book_, sides, depth, countIt, messages, reportProgress);
    const unsigned processors = platform::Thread::ProcessorCount();
    bool readInParallel = false;
    if (useReaderThread_ && processors > 1) {
        PipelineSettings settings;
        settings.depth = depth;
        // A worker per processor: the merge and the cutting leave room on
        // theirs, which a worker fills. Full games are read far slower than
        // they merge, so every processor reads; measured on 15 processors,
        // 14 or 15 workers read a file of full games in two thirds of the
        // time that 4 took, and lines that end early (the merge the slower
        // part) in the same time.
        settings.workers = processors;
        if (chunkBytes_ > 0) settings.chunkBytes = chunkBytes_;
        if (chunkGames_ > 0) settings.chunkGames = chunkGames_;
        readInParallel = ReadInParallel(input, settings, sink);
    }
    if (!readInParallel) {
        sink.TakePositionsFrom(&input);
        input.SetWaitHook([&sink] { sink.Idle(); });
        ReadOneByOne(input, depth, sink);
        input.SetWaitHook(nullptr);
    }
    if (observer != nullptr) observer->ReportEnd(sink.GamesRead(), sink.CutShort());
    lastEnd_ = sink.End();
    if (lastEnd_ == ImportEnd::SizeLimit) {
        // The book takes no more of this file: said as what it is, after
        // the error of the game that met the limit.
        messages.Append(platform::Format(
            "Error: The book has reached its size limit of %lld bytes; %s was imported up to "
            "line %lld\n",
            static_cast<long long>(sizeLimit_), platform::Quoted(path).c_str(),
            static_cast<long long>(sink.SizeLimitLine())));
    }
    return messages.Size() == before && !sink.WriteFailedHere();
}

bool BookImporter::MergeGame(const pgn::PgnGame& game, book::OpeningBook& book,
                             book::SideMask sides, int depth, bool countIt) {
    std::vector<FlatMove> moves;
    std::vector<FlattenLevel> flattenStack;
    const std::uint32_t rootChildren = FlattenTree(game.Root(), depth, moves, flattenStack);
    std::vector<MergeLevel> stack;
    return MergeMoves(moves.data(), rootChildren, book, sides, depth, countIt, stack);
}

bool BookImporter::MergeMoves(const FlatMove* moves, std::uint32_t rootChildren,
                              book::OpeningBook& book, book::SideMask sides, int depth,
                              bool countIt, std::vector<MergeLevel>& stack) {
    // Depth-first, a move's whole subtree before its next sibling, so new
    // nodes get their ids in the same order as a recursive walk would give
    // them. The walk keeps its own stack: a game may run to any length.
    if (depth <= 0) return true;
    stack.clear();
    stack.push_back({0, rootChildren});
    while (!stack.empty()) {
        MergeLevel& level = stack.back();
        if (level.left == 0) {
            stack.pop_back();
            continue;
        }
        --level.left;
        const FlatMove flat = *moves++;
        if (!flat.goesOn) {
            // The move ends its line: an edge without a child node.
            const book::EdgeUpdate last = book::EdgeUpdate::To(flat.move, sides, 0, countIt);
            if (book.MergeEdge(level.bookNode, last) < 0) return false;
            continue;
        }
        // FindChild, NewNode when it gives no child node, the merge with it.
        const book::NodeId childNode =
            book.MergeEdge(level.bookNode, book::EdgeUpdate::WithChild(flat.move, sides, countIt));
        if (childNode < 0) return false;
        // `level` is not used after this push, which may move the stack.
        if (flat.childCount > 0) stack.push_back({childNode, flat.childCount});
    }
    return true;
}

bool BookImporter::ImportBookFile(const std::string& path, book::SideMask sides, int depth,
                                  bool countIt, std::string& messages) {
    return MergeBookFile(book_, path, sides, depth, countIt, messages, &lastEnd_);
}

}  // namespace app
