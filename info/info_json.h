#pragma once
// moxbook-info's reports as JSON documents (--json, and the explorer's
// interface): the same figures as the text reports, in the same order, under
// the names that man/moxbook-info.1.in documents with its schema.
//
// Each call reads an open book (or, for the check, the file) and returns the
// document with the exit code and the messages that the text report would
// give; nothing is written anywhere.

#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "book/opening_book.h"
#include "info/reports.h"

namespace app {

struct JsonReport {
    int exitCode = 0;
    nlohmann::ordered_json document;  // null: no document (the report failed)
    std::vector<std::string> errors;  // for standard error, in order, without the program's name
    ReportFailure failure = ReportFailure::None;
};

// BOOK: the book's figures. `path` is the name the book was opened by.
JsonReport JsonSummary(book::OpeningBook& book, const std::string& path);
// BOOK MOVE...: the moves after `moves` (as moxbook-info reads them: SAN,
// coordinates, move numbers passed over), most frequent first.
JsonReport JsonMoves(book::OpeningBook& book, const std::string& path,
                     const std::vector<std::string>& moves);
// The moves of every position of a book over all the lines that reach it,
// found by one walk of the whole book, so that a lookup by position (--fen)
// needs no walk of its own: the explorer keeps one per opening of the book.
class PositionIndex {
public:
    PositionIndex();
    ~PositionIndex();
    PositionIndex(const PositionIndex&) = delete;
    PositionIndex& operator=(const PositionIndex&) = delete;
    // Walks `book` (false, and nothing kept, for a book of more than
    // kMaxNodes nodes: a lookup then walks the book itself).
    bool Build(book::OpeningBook& book);
    static constexpr int kMaxNodes = 1'000'000;

private:
    friend JsonReport JsonPosition(book::OpeningBook& book, const std::string& path,
                                   const std::string& fen, const PositionIndex* index);
    struct Data;
    std::unique_ptr<Data> data_;
};

// --fen FEN: the moves of the position over every line that reaches it; from
// `index` when one is given (built on this very book), else by a walk.
JsonReport JsonPosition(book::OpeningBook& book, const std::string& path, const std::string& fen,
                        const PositionIndex* index = nullptr);
// --tree: every line below `moves`, one entry a move, in the walk's order;
// `depth` plies, -1 for all. The document is written to `out` as the walk
// goes (as JsonText would write it), so the report holds none.
JsonReport JsonTree(book::OpeningBook& book, const std::string& path,
                    const std::vector<std::string>& moves, int depth, std::ostream& out);
// --check: the structural check of the file at `path`, under a shared lock.
JsonReport JsonCheck(const std::string& path);

// The document as moxbook-info prints it: indented by two, one line per
// value, bytes that are no UTF-8 replaced.
std::string JsonText(const nlohmann::ordered_json& document, bool indented = true);

}  // namespace app
