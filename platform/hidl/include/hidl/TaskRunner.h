// The pass-through one-way queue: tasks run in order on a worker thread of the queue's own.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace android::hardware::details {

class TaskRunner {
public:
    using Task = std::function<void()>;
    TaskRunner();
    // Queued tasks still run after the runner is gone; they hold what they need themselves.
    ~TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Prepares the queue for at most `limit` pending tasks.
    void start(size_t limit);
    // Queues `task`; false (and the task dropped) when `limit` tasks are already pending.
    bool push(const Task& task);

private:
    struct Queue;
    std::shared_ptr<Queue> mQueue;
};

}  // namespace android::hardware::details
