#pragma once
// Merging one book file into another: the argument of a run that is a book
// is taken in as its games would be.

#include <string>

#include "book/book_types.h"
#include "book/opening_book.h"

namespace app {

enum class ImportEnd;  // import/book_importer.h

// Merges the book at `sourcePath` into `target` (open for writing) with the
// settings in force: every edge of the source's tree, depth first from its
// root and in the order of its lists, down to `depth` plies, as the games
// that made it would have been merged. An edge is marked for its own sides
// that are also in `sides` (none left: it is left out, with everything below
// it); it gets a child node exactly when the source's edge has one, also at
// the last ply; its count grows by the source's count, up to 65535 (new
// edges take the source's count; with `countIt` false existing ones keep
// theirs).
//
// The source is opened for reading only, under a shared lock, so that no
// run writes it meanwhile; a source that another program is writing is
// refused. Before anything is written the source is checked whole: a damaged
// book, the target itself (by device and inode, under any name) and a book
// that cannot be opened are refused with their message and the target is not
// changed. A move that is not legal in its position (a game from a set-up
// position that an old version merged at the root) is left out, with the
// lines below it, and counted in one warning. A move that finds its node full
// (42 moves) is left out with its lines, named in a message, and the merge
// goes on; any other failure of the target ends it.
//
// Every message is added to `messages`, each ending in a line feed; true
// exactly when there was none. With `end`, how the merge ended: the source
// refused (it can't be opened, is damaged, is the target, or changed while
// it was read) is an input that failed; the target at its size limit ends
// the merge too.
[[nodiscard]] bool MergeBookFile(book::OpeningBook& target, const std::string& sourcePath,
                                 book::SideMask sides, int depth, bool countIt,
                                 std::string& messages, ImportEnd* end = nullptr);

}  // namespace app
