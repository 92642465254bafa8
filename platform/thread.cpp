#include "platform/thread.h"

#include <sched.h>

#include <thread>
#include <utility>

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

}  // namespace platform
