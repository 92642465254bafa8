#pragma once
// A seam for tests that model what a power cut keeps: once a watch is set,
// every change this layer makes to a file's bytes, its size or its folder's
// entries, and every sync, is told to it, after the system call succeeded,
// on the thread that made it. Without a watch (the default) nothing is
// told. Set and cleared by a test while no other thread uses files.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class StorageWatch {
public:
    virtual ~StorageWatch() = default;
    // `path` was made, empty, by an open that created it.
    virtual void Created(const std::string& path) = 0;
    // `size` bytes were written at `pos` of `path`.
    virtual void Wrote(const std::string& path, std::int64_t pos, const void* data,
                       std::size_t size) = 0;
    // The size of `path` was set to `length`.
    virtual void Resized(const std::string& path, std::int64_t length) = 0;
    // The bytes and size of `path` are on its storage (fsync).
    virtual void Synced(const std::string& path) = 0;
    // `path` was removed.
    virtual void Removed(const std::string& path) = 0;
    // The entries of `folder` are on its storage (fsync of the folder).
    virtual void FolderSynced(const std::string& folder) = 0;
};

// The watch told of every change from now on; nullptr for none.
void SetStorageWatch(StorageWatch* watch);
StorageWatch* CurrentStorageWatch();

class File;
// Stores made through a shared mapping of `file` at [pos, pos + size),
// told to the watch as writes, before they are synced (the kernel may have
// written them back at any moment since they were made).
void TellMappedStores(const File& file, std::int64_t pos, const void* data, std::size_t size);

}  // namespace platform
