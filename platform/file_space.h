#pragma once
// The size and the space of an open file (growth with written zeros, a cut
// to a length, the search for its holes), its permission bits, and the
// entries of a folder (removing a file, syncing the folder). Each call
// reports failure by its result, with errno set; none throws. Changes are
// told to the storage watch (platform/storage_watch.h) when one is set.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"

namespace platform {

// True when the open file is a regular file (not a device, a pipe or a
// socket).
bool IsRegularFile(const File& file);
// True when `path` names a FIFO (links followed): opening one for reading
// would wait for a writer.
bool IsFifo(const std::string& path);

// Sets the open file's size to `length`: cuts off what is past it, or
// extends it with a hole. False, with errno set, on an error.
[[nodiscard]] bool SetFileLength(const File& file, std::int64_t length);

// Writes zeros over [from, to) at the end of the open file, whose size is
// `from`: the file system takes (or, for a write it delays, reserves) the
// space for them now, so that a later store there never needs space that is
// not there. 0, or the errno of a write that failed; the file is then cut
// back to `from`.
int GrowWithZeros(const File& file, std::int64_t from, std::int64_t to);

// The same by allocation (posix_fallocate) where the file system has it:
// the space is taken without writing the zeros, for room that is written
// once and synced at once (the zeros need not go to the disk first). Where
// it has not, the zeros are written.
int ClaimZeros(const File& file, std::int64_t from, std::int64_t to);

// The end of the last stretch of data (not a hole) of the file's first
// `length` bytes from `from` on: `from` when there is none, `length` when
// the system can't tell.
std::int64_t DataEnd(const File& file, std::int64_t from, std::int64_t length);

// The stretches of data (not holes) of the file's first `length` bytes, in
// order, each [first, second); the whole of them as one when the system
// can't tell, and at most `most` of them (the last one reaching to the end
// of the data beyond).
std::vector<std::pair<std::int64_t, std::int64_t>> DataStretches(const File& file,
                                                                 std::int64_t length,
                                                                 std::size_t most = 64);

// The permission bits of the open file (st_mode & 07777), or -1.
int Permissions(const File& file);
// Sets the permission bits of the open file.
[[nodiscard]] bool SetPermissions(const File& file, unsigned permissions);

// Removes the file at `path` (never a folder); false, errno set, when it
// can't (ENOENT when there is none).
[[nodiscard]] bool RemoveFile(const std::string& path);
// Writes the entries of the folder that holds `path` through to its
// storage (fsync of the folder), so that a file made or removed there stays
// made or removed after a power cut.
[[nodiscard]] bool SyncFolderOf(const std::string& path);
// The folder that holds `path`: "." for a bare name.
std::string FolderOf(const std::string& path);

}  // namespace platform
