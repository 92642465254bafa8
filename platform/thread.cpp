#include "platform/thread.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

bool Thread::Start(std::function<void()> task) {
    if (started_) return false;
    task_ = std::move(task);
    // A fixed stack, whatever the limit the shell set: no task's depth
    // depends on `ulimit -s`.
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        task_ = nullptr;
        return false;
    }
    (void)pthread_attr_setstacksize(&attributes, kStackBytes);
    const int failed = pthread_create(&handle_, &attributes, &Thread::Run, this);
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
        task_ = nullptr;
        return false;
    }
    started_ = true;
    return true;
}

void Thread::Join() {
    if (!started_) return;
    pthread_join(handle_, nullptr);
    started_ = false;
    task_ = nullptr;
}

unsigned Thread::ProcessorCount() {
    // The processors this process may run on (taskset, a container's CPU
    // set), else all the system has.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
}

void* Thread::Run(void* self) {
    static_cast<Thread*>(self)->task_();
    return nullptr;
}

namespace {

// Runs `task` on this thread, then `wait()` for the helpers running it too,
// also when the task throws: its exception comes out once they are done.
template <typename Wait>
void RunHereThenWait(const std::function<void()>& task, const Wait& wait) {
    try {
        task();
    } catch (...) {
        wait();
        throw;
    }
    wait();
}

// The threads RunSideBySide keeps, for one call at a time. Never destroyed:
// its threads wait for the next call until the process ends.
class KeptThreads {
public:
    // False when the threads are another call's now, or were started by the
    // process this one was forked from (they are not in this one).
    bool Run(unsigned helpers, const std::function<void()>& task) {
        if (::getpid() != owner_) return false;
        std::unique_lock<std::mutex> call(callLock_, std::try_to_lock);
        if (!call.owns_lock()) return false;
        while (threads_.size() < helpers) {
            auto thread = std::make_unique<Thread>();
            const unsigned index = static_cast<unsigned>(threads_.size());
            if (!thread->Start([this, index] { Serve(index); })) break;
            threads_.push_back(std::move(thread));
        }
        helpers = std::min<unsigned>(helpers, static_cast<unsigned>(threads_.size()));
        {
            const std::lock_guard<std::mutex> lock(lock_);
            task_ = &task;
            wanted_ = helpers;
            running_ = helpers;
            ++round_;
        }
        if (helpers > 0) wake_.notify_all();
        RunHereThenWait(task, [this] {
            std::unique_lock<std::mutex> lock(lock_);
            done_.wait(lock, [this] { return running_ == 0; });
            task_ = nullptr;
        });
        return true;
    }

private:
    void Serve(unsigned index) {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            wake_.wait(lock, [&] { return round_ != seen; });
            seen = round_;
            if (index >= wanted_) continue;
            const std::function<void()>* task = task_;
            lock.unlock();
            (*task)();
            lock.lock();
            if (--running_ == 0) done_.notify_one();
        }
    }

    const pid_t owner_ = ::getpid();
    std::mutex callLock_;  // held by the call under way
    std::vector<std::unique_ptr<Thread>> threads_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void()>* task_ = nullptr;
    unsigned wanted_ = 0;   // the helpers of this round: those of index below
    unsigned running_ = 0;  // those of them not done yet
    std::uint64_t round_ = 0;
};

}  // namespace

void RunSideBySide(unsigned helpers, const std::function<void()>& task) {
    if (helpers == 0) {
        task();
        return;
    }
    static KeptThreads* const kept = new KeptThreads;
    if (kept->Run(helpers, task)) return;
    // Threads of this call's own.
    std::vector<std::unique_ptr<Thread>> threads;
    for (unsigned h = 0; h < helpers; ++h) {
        threads.push_back(std::make_unique<Thread>());
        if (!threads.back()->Start(task)) threads.pop_back();
    }
    RunHereThenWait(task, [&threads] {
        for (const auto& thread : threads) thread->Join();
    });
}

}  // namespace platform
