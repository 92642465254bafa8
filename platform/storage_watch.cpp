/*
 * Holds the process's one watch pointer and passes it stores made through a mapping.
 */
#include "platform/storage_watch.h"

#include <atomic>

#include "platform/file.h"

namespace platform {

namespace {
std::atomic<StorageWatch*> watch{nullptr};
}  // namespace

void SetStorageWatch(StorageWatch* w) { watch.store(w); }

// Relaxed order suffices, as the watch changes only while no other thread uses files.
StorageWatch* CurrentStorageWatch() { return watch.load(std::memory_order_relaxed); }

void TellMappedStores(const File& file, std::int64_t pos, const void* data, std::size_t size) {
    if (StorageWatch* w = CurrentStorageWatch()) w->Wrote(file.Path(), pos, data, size);
}

}  // namespace platform
