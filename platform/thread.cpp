#include "platform/thread.h"

#include <thread>
#include <utility>

namespace platform {

bool Thread::Start(std::function<void()> task) {
    if (started_) return false;
    task_ = std::move(task);
    if (pthread_create(&handle_, nullptr, &Thread::Run, this) != 0) {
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
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
}

void* Thread::Run(void* self) {
    static_cast<Thread*>(self)->task_();
    return nullptr;
}

}  // namespace platform
