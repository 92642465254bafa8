#pragma once
// A structural check of a book file, for tests, for inspection and after a
// killed run. It only reads, takes no lock, and never trusts a number of the
// file: whatever the damage, it ends and reports.

#include <string>
#include <vector>

#include "book/book_types.h"
#include "platform/file.h"

namespace book {

struct CheckOptions {
    // A node that no edge leads to is sound in itself: a run killed between
    // NewNode and MergeEdge leaves one, and so does a MergeEdge that was refused
    // (a 43rd move, a different child). Set this where such nodes may occur.
    bool allowUnreachedNodes = false;
    // The threads the passes go on side by side: 0, as many as pay for
    // themselves; else that many (tests), as far as there is work for each.
    // The problems found are the same, in the same order, for any number.
    unsigned threads = 0;
};

// The figures of a book the check found sound, counted as it went: its
// nodes, the edges of all its lists, the nodes but the root that no edge
// reaches (a child of 0 is no child), and whether the file was read through
// a hot journal beside it (as of its last commit point).
struct CheckFigures {
    long long nodes = 0;
    long long edges = 0;
    long long unreached = 0;
    bool throughJournal = false;
};

// The problems of the book file at `path`, one sentence each; empty when it is
// sound. Checked: the header; both chains (blocks at 64 + 512k, increasing,
// whole inside the file, none in both chains); the node count (every node
// block but the last full, the last one's freeOffset 0 or 8..512 in steps of
// 8); every node's list (0 to 42 edges, inside the payload of one edge block,
// on the 12-byte grid); every free list (chunks inside the payload, on the
// grid, sizes multiples of 12, at most 42, no loop); no two lists and no list
// and free chunk sharing a byte; no move twice in one list; every edge's sides
// 1, 2 or 3; every child a node of the book; every node but the root reached by exactly one edge.
// The file should not be written while it is checked. At most 100 problems are listed, then a line
// that says more were found. With `hasHeader`, it is set to whether the file begins with a book
// header (64 bytes or more, the first eight MOXBK01 or MOXBK02 and a 0 byte): a file without one is
// no book at all; one with it whose structure is refused is a damaged book.
// With `figures`, it is set to the book's figures when no problem was found.
std::vector<std::string> CheckBookFile(const std::string& path, const CheckOptions& options = {},
                                       bool* hasHeader = nullptr, CheckFigures* figures = nullptr);
// The same for a file the caller has open (for reading at least), so that the
// file checked is the one it goes on to use whatever happens to its name.
std::vector<std::string> CheckBookFile(platform::File& file, const CheckOptions& options = {},
                                       bool* hasHeader = nullptr, CheckFigures* figures = nullptr);

// The note of a reader that reads the book at `path` through a hot journal,
// as of its last commit point.
std::string ReadAsOfCommitPointNote(const std::string& path);

class OpeningBook;

// The counts of a sound book's graph, walked as the store trusts it: every
// edge of every sound record, and the nodes but the root that no edge
// reaches (a child of 0 is no child). False when the walk meets a record
// that is not sound. The walk goes side by side on up to `threads` threads
// (0: as many as pay), over a book open for reading only.
bool CountEdgesAndUnreached(OpeningBook& book, long long& edges, long long& unreached,
                            unsigned threads = 0);

}  // namespace book
