/*
 * Counts syncs in atomics shared by all threads and tells callers when one must fail.
 */
#include "platform/fault.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<int> g_failFrom{0};
std::atomic<int> g_syncs{0};

}  // namespace

void FailSyncsFrom(int call) {
    g_syncs.store(0);
    g_failFrom.store(call);
}

bool SyncFailsNow() {
    const int from = g_failFrom.load(std::memory_order_relaxed);
    if (from <= 0) return false;
    // After FailSyncsFrom(3), calls one and two pass; the third fails.
    return g_syncs.fetch_add(1) + 1 >= from;
}

}  // namespace platform
