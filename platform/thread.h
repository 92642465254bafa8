#pragma once
// A thread that runs one task, started and joined by its owner. A
// start the system refuses is reported by the result, not by an exception,
// so the caller can do the work on its own thread instead.
//
// Thread rules: Start, Join and destruction come from the owner's thread.

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace platform {

class Thread {
public:
    Thread() = default;
    // Waits for a task still running.
    ~Thread() { Join(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs `task` on a new thread; false when no thread could be started, and
    // the task is not run. At most one task at a time: false while one runs.
    [[nodiscard]] bool Start(std::function<void()> task);
    // True from a successful Start until Join.
    bool IsStarted() const { return started_; }
    // Waits until the task has returned; nothing when none was started.
    void Join();

    // The number of processors this process may run on, at least 1.
    static unsigned ProcessorCount();

    // The stack of every thread started.
    static constexpr std::size_t kStackBytes = std::size_t{8} << 20;

private:
    static void* Run(void* self);

    std::function<void()> task_;
    pthread_t handle_{};
    bool started_ = false;
};

// Runs `task` on the calling thread and on up to `helpers` more threads at
// once, and returns when every one of them has returned from it. The
// threads are kept, waiting, from one call to the next: a pass over a big
// file that calls this a dozen times doesn't start and stop hundreds of
// threads. Fewer helpers (none, even) when the system refuses threads; the
// same when another call is under way (in this process, or a task's own
// call): that call gets threads of its own, started for it and joined. An
// exception from the calling thread's run comes out of the call once the
// helpers are done; one from a helper's run ends the process, as from a
// Thread's task.
void RunSideBySide(unsigned helpers, const std::function<void()>& task);

}  // namespace platform
