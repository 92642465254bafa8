#include "platform/storage_watch.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<StorageWatch*> watch{nullptr};
}  // namespace

void SetStorageWatch(StorageWatch* w) { watch.store(w); }

StorageWatch* CurrentStorageWatch() { return watch.load(std::memory_order_relaxed); }

}  // namespace platform
