// The pass-through one-way queue.

#include <hidl/TaskRunner.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace android::hardware::details {

// Runs queued tasks one after another on a background thread that is started by the first accepted
// push. This state is shared between the runner and its worker and guarded by the mutex. The
// detached thread holds its own reference, so destroying the runner neither waits for it nor frees
// the queue under it. Tasks already queued still run before the worker ends.
struct TaskRunner::Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Task> tasks;
    size_t limit = 0;
    bool worker = false;   // a worker thread is running
    bool stopped = false;  // the runner is gone: the worker ends once the queue is empty
};

TaskRunner::TaskRunner() : mQueue(std::make_shared<Queue>()) {}

TaskRunner::~TaskRunner() {
    std::lock_guard<std::mutex> lock(mQueue->mutex);
    mQueue->stopped = true;
    mQueue->ready.notify_all();
}

void TaskRunner::start(size_t limit) {
    std::lock_guard<std::mutex> lock(mQueue->mutex);
    mQueue->limit = limit;
}

bool TaskRunner::push(const Task& task) {
    std::lock_guard<std::mutex> lock(mQueue->mutex);
    // The limit starts at 0, so every push fails until start() has set it. Only waiting tasks
    // count: with a limit of 2, one may run while two wait, and the next push is refused.
    if (mQueue->tasks.size() >= mQueue->limit) return false;
    mQueue->tasks.push_back(task);
    if (!mQueue->worker) {
        mQueue->worker = true;
        std::thread([q = mQueue] {
            std::unique_lock<std::mutex> lock(q->mutex);
            for (;;) {
                q->ready.wait(lock, [&] { return !q->tasks.empty() || q->stopped; });
                if (q->tasks.empty()) break;
                Task t = std::move(q->tasks.front());
                q->tasks.pop_front();
                // The task runs without the lock, so it can itself push to this queue and other
                // threads are not held up.
                lock.unlock();
                t();
                // Destroys whatever the task captured while the lock is still free, since such
                // destructors may also call back into the queue.
                t = nullptr;
                lock.lock();
            }
            q->worker = false;
        }).detach();
    }
    mQueue->ready.notify_one();
    return true;
}

}  // namespace android::hardware::details
