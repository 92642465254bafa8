#pragma once
// Work over the indexes [0, count) cut into stretches of at least
// `minStretch` each, one a thread: the open-time passes over every block of
// a big book go at the speed of memory, not of one core's dependent reads.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "platform/thread.h"

namespace book::internal {

// The most threads one pass uses.
constexpr unsigned kMaxStretches = 16;

// How many stretches `count` indexes make: with `threads` 0, one per
// processor the process may use, as far as each has `minStretch` indexes;
// else `threads` (tests), as far as each has one. At most kMaxStretches, at
// least 1.
inline std::size_t StretchCount(std::size_t count, std::size_t minStretch, unsigned threads = 0) {
    if (threads != 0) {
        return std::clamp<std::size_t>(std::min<std::size_t>(threads, kMaxStretches), 1,
                                       std::max<std::size_t>(count, 1));
    }
    const unsigned most = std::min(platform::Thread::ProcessorCount(), kMaxStretches);
    const std::size_t byWork = count / std::max<std::size_t>(minStretch, 1);
    return std::clamp<std::size_t>(byWork, 1, most);
}

// Calls work(begin, end, stretch) for each of `stretches` stretches of
// [0, count), all but the first on threads of their own (a thread the system
// refuses: on this one), and returns when every stretch is done.
template <typename Work>
void ForEachStretch(std::size_t count, std::size_t stretches, const Work& work) {
    const std::size_t size = (count + stretches - 1) / std::max<std::size_t>(stretches, 1);
    auto first = [&](std::size_t s) { return std::min(count, s * size); };
    if (stretches <= 1) {
        work(std::size_t{0}, count, std::size_t{0});
        return;
    }
    std::vector<std::unique_ptr<platform::Thread>> threads;
    for (std::size_t s = 1; s < stretches; ++s) {
        const std::size_t begin = first(s);
        const std::size_t end = first(s + 1);
        threads.push_back(std::make_unique<platform::Thread>());
        if (!threads.back()->Start([&work, begin, end, s] { work(begin, end, s); })) {
            work(begin, end, s);
        }
    }
    work(first(0), first(1), std::size_t{0});
    for (const auto& thread : threads) thread->Join();
}

}  // namespace book::internal
