// One application instance as tee-host serves it: the application's process and a thread of its
// own that forwards the instance's requests one at a time, in the order they came, so that a
// slow or hung application holds up only its own clients.
#pragma once

#include "request.h"
#include "tee_wire.h"
#include "worker.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace muraven::host {

class AppInstance {
public:
    // A request for the instance.
    struct Job {
        uint64_t client = 0;  // the connection waiting for the answer; 0 for nobody
        int answer_to = -1;   // its socket when the instance's thread sends the answer itself
        uint32_t session = 0; // tee-host's number of the session, written into the answer
        uint32_t op = 0;
        Message request;      // as the application's process takes it (its session number)
        std::vector<int> fds;  // the references' descriptors, owned by the job
        // Sent to the process when it was submitted to an idle instance (the loop saves the
        // request the wait for this thread to wake), and when.
        enum class Sent { kNo, kYes, kFailed } sent = Sent::kNo;
        std::chrono::steady_clock::time_point sent_at{};
    };
    // What the instance's thread reports to tee-host's loop.
    struct Done {
        enum Kind {
            kAnswered,   // the answer reached the client's socket
            kUnsent,     // the answer is in `reply`, to be queued or finished by the loop
            kDied,       // the process crashed, panicked or missed its deadline
            kEnded,      // the process is gone and the thread has finished
        };
        AppInstance* instance = nullptr;
        Kind kind = kAnswered;
        uint64_t client = 0;
        uint32_t op = 0;
        Message reply;  // kUnsent: the whole reply
    };
    // Reports to the loop. `deliver`, when given, sends the answer to the client and settles
    // the report's kind; the loop runs it under the lock it takes reports with, so that an
    // answer the client has seen is always found among the reports.
    using Deliver = std::function<void(Done&)>;
    using Report = std::function<void(Done, const Deliver& deliver)>;

    // Starts the process (with `setup` run in it first) and its thread; null when the process
    // cannot be started. `deadline` bounds each request; `name` is the application's UUID text.
    static std::unique_ptr<AppInstance> start(const std::function<void()>& setup, std::string name,
                                              std::chrono::milliseconds deadline, Report report);
    ~AppInstance();  // stops the process if stop() was not called, and joins the thread
    AppInstance(const AppInstance&) = delete;
    AppInstance& operator=(const AppInstance&) = delete;

    // Queues a request; each is answered (kAnswered or kUnsent) in the order submitted. After the
    // process died, requests are answered TEE_ERROR_TARGET_DEAD without reaching it.
    void submit(Job job);
    // Asks the thread to end the process once the queued requests are answered; kEnded follows.
    void stop();
    const std::string& name() const { return name_; }

private:
    AppInstance(Worker worker, std::string name, std::chrono::milliseconds deadline, Report report);
    void run();
    void answer(Job& job, uint8_t* reply, size_t size);
    // Wakes the thread (a request queued, or stop).
    void signal();
    // Waits for a wake-up, the process's socket or a tick; true when the socket showed something.
    bool wait_idle();
    // Marks the process dead, kills it and reports it (with the reason logged when given).
    void end_process(const char* why);

    const std::string name_;
    const std::chrono::milliseconds deadline_;
    const Report report_;
    Worker worker_;  // the thread's once it runs; the loop sends on its socket while idle and alive
    std::unique_ptr<uint8_t[]> reply_;  // the thread's: each reply as it comes

    int wake_ = -1;  // an eventfd the thread waits on beside the process's socket
    std::mutex mutex_;
    std::deque<Job> jobs_;   // guarded by mutex_
    bool stopping_ = false;  // guarded by mutex_
    bool busy_ = false;      // guarded by mutex_: the thread has a request under way
    bool dead_ = false;      // guarded by mutex_: the process is gone; set before its socket closes

    std::thread thread_;
};

}  // namespace muraven::host
