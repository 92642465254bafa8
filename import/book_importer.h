#pragma once
// The one importer of a run: owns the open book and merges PGN files into it.
//
// Thread rules: one thread (the run's). An import may start worker threads
// of its own to read the PGN text (import/import_pipeline.h); they never
// touch the book, which only this thread changes.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "book/book_types.h"
#include "book/opening_book.h"
#include "cli/progress_observer.h"
#include "import/import_pipeline.h"
#include "pgn/pgn_game.h"
#include "platform/spill_text.h"
#include "platform/status.h"

namespace app {

using cli::ProgressObserver;

// How the import of one file ended, beyond its messages: what the run's
// exit code and its going on depend on.
enum class ImportEnd {
    Done,         // read to its end, or as far as the book took its games
    InputFailed,  // it could not be opened or read to its end
    SizeLimit,    // the book met its size limit: the file was imported up to a game
};

class BookImporter {
public:
    BookImporter() = default;
    BookImporter(const BookImporter&) = delete;
    BookImporter& operator=(const BookImporter&) = delete;

    // Opens the book, creating it when missing; an existing one is kept.
    // A failure says why, for the user, in its Reason(): "Permission
    // denied", "another moxbook run is writing it", "not a book file (...)".
    book::OpeningBook::OpenStatus Open(const std::string& path);
    int GetNodeCount() const { return book_.GetNodeCount(); }
    // Writes the book through to its storage and waits for it, as after
    // each PGN file; a failure with the system's error when the storage
    // reports one.
    platform::Status SyncBook();
    // A failure, with the system's error, when the last import stopped
    // because the book could not grow or be written (a full disk, a file
    // size limit); else success.
    platform::Status LastImportWrite() const;
    // Syncs and closes the book, as at the end of a run, checking each step;
    // a failure with the error, as SyncBook.
    platform::Status CloseBook();
    int GetVersion() const { return book_.GetVersion(); }

    // Imports one PGN file into the book, game by game, in the file's order;
    // nothing is undone when a later game fails. A game with a new move at a
    // full node is merged up to that move and the import goes on; after any
    // other failed merge nothing read after that game is used. Every error and
    // warning is added to `messages`, each ending in a line feed (past a
    // modest size they wait in a temporary file, so that any number of them
    // can be held); true exactly when there was none. A book that is not open, or a file that
    // cannot be opened, replaces `messages` with its one message (for the file, with the system's
    // reason after ": "). With an observer, the progress is reported after every tenth game merged,
    // and the end of the file.
    [[nodiscard]] bool ImportPgnFile(const std::string& path, book::SideMask sides, int depth,
                                     bool countIt, platform::SpillText& messages,
                                     ProgressObserver* observer = nullptr);
    // The same, the messages in a string (tests and small files).
    [[nodiscard]] bool ImportPgnFile(const std::string& path, book::SideMask sides, int depth,
                                     bool countIt, std::string& messages,
                                     ProgressObserver* observer = nullptr);

    // Merges the book file at `path` into the book, as MergeBookFile
    // (import/book_merge.h) tells: what a PGN file argument that is a book does.
    [[nodiscard]] bool ImportBookFile(const std::string& path, book::SideMask sides, int depth,
                                      bool countIt, std::string& messages);

    // How the last ImportPgnFile or ImportBookFile ended.
    ImportEnd LastImportEnd() const { return lastEnd_; }

    // Merges a game's tree into `book` from node 0, `depth` plies deep (none
    // at all when `depth` is 0 or less): its moves written out by FlattenTree,
    // then MergeMoves. False when the book refuses a node or an edge (its
    // LastFailure tells why); what was merged before that stays, and nothing
    // after it is merged.
    [[nodiscard]] static bool MergeGame(const pgn::PgnGame& game, book::OpeningBook& book,
                                        book::SideMask sides, int depth, bool countIt);

    // A book node whose continuations are being merged.
    struct MergeLevel {
        book::NodeId bookNode;
        std::uint32_t left;  // continuations still to merge
    };
    // The one merge walk: merges a game's moves written out by FlattenTree
    // with the same depth (`rootChildren` of them at the root) into `book`
    // from node 0. `stack` is working room only, kept by the caller from
    // game to game.
    [[nodiscard]] static bool MergeMoves(const FlatMove* moves, std::uint32_t rootChildren,
                                         book::OpeningBook& book, book::SideMask sides, int depth,
                                         bool countIt, std::vector<MergeLevel>& stack);

    // Whether an import may read its games on other threads while this one
    // merges them (on by default; used only when the machine has more than
    // one processor). Either way the messages, the progress reports and the
    // book's bytes are the same.
    void SetReaderThread(bool use) { useReaderThread_ = use; }
    // For tests: the reading threads cut the input into chunks of about
    // `bytes` (0: the usual size), so that small files are cut many times.
    void SetChunkBytesForTesting(std::size_t bytes) { chunkBytes_ = bytes; }
    // For tests: a worker reads at most about `games` games of a chunk (0:
    // the usual number), the calling thread the rest.
    void SetChunkGamesForTesting(std::size_t games) { chunkGames_ = games; }

    // For tests: the book's file may not grow past `bytes`.
    void SetBookSizeLimitForTesting(std::int64_t bytes) {
        book_.SetSizeLimitForTesting(bytes);
        sizeLimit_ = std::clamp<std::int64_t>(bytes, 0, book::kMaxBookSize);
    }
    // For tests: commit points at most `games` games apart (and a second).
    void SetCommitSpacingForTesting(int games) {
        book_.SetCommitSpacing(games, std::chrono::seconds(1));
    }

private:
    book::OpeningBook book_;
    std::int64_t sizeLimit_ = book::kMaxBookSize;  // the book's, for its message
    bool useReaderThread_ = true;
    std::size_t chunkBytes_ = 0;
    std::size_t chunkGames_ = 0;
    ImportEnd lastEnd_ = ImportEnd::Done;
};

}  // namespace app
