#pragma once
// What a long piece of work tells of its progress, and who listens: the
// importer reports to it, a progress line on a terminal draws it.
//
// Thread rules: called on the thread that merges (one at a time).

#include <cstdint>

namespace cli {

// Told of the progress of an import.
class ProgressObserver {
public:
    virtual ~ProgressObserver() = default;
    // After every tenth game merged: `percent` of the file read (0..100; -1
    // when the file's length is unknown, as a pipe's) and the games so far.
    virtual void ReportProgress(double percent, std::int64_t games) = 0;
    // Once, when the import of a file that could be opened has ended: the
    // games read, and how many of them an invalid move cut short.
    virtual void ReportEnd(std::int64_t games, std::int64_t cutShort) = 0;
};

}  // namespace cli
