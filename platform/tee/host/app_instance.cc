// The thread that serves one application instance.

#include "app_instance.h"

#include <tee_internal_api.h>

#include <android/log.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace muraven::host {
namespace {

constexpr char kTag[] = "tee-host";

void close_all(std::vector<int>& fds) {
    for (int& fd : fds)
        if (fd >= 0) close(fd);
    fds.clear();
}

}  // namespace

std::unique_ptr<AppInstance> AppInstance::start(const std::function<void()>& setup, std::string name,
                                                std::chrono::milliseconds deadline, Report report) {
    Worker worker;
    if (!start_worker(setup, &worker)) return nullptr;
    std::unique_ptr<AppInstance> instance(new AppInstance(worker, std::move(name), deadline, std::move(report)));
    instance->thread_ = std::thread([raw = instance.get()] { raw->run(); });
    return instance;
}

AppInstance::AppInstance(Worker worker, std::string name, std::chrono::milliseconds deadline, Report report)
    : name_(std::move(name)), deadline_(deadline), report_(std::move(report)), worker_(worker) {}

AppInstance::~AppInstance() {
    stop();
    if (thread_.joinable()) thread_.join();
    for (Job& job : jobs_) close_all(job.fds);
}

void AppInstance::submit(Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void AppInstance::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
}

void AppInstance::answer(Job& job, uint8_t* bytes, size_t size) {
    Done done{this, Done::kUnsent, job.client, job.op, {}};
    // The loop gives opens their number; others take tee-host's number of their session.
    if (job.op != wire::kOpenSession) std::memcpy(bytes + offsetof(wire::Reply, session), &job.session, 4);
    if (job.answer_to >= 0) {
        // The client waits for this answer only: the loop does not write to its socket, nor
        // close it, until it hears that the answer went.
        ssize_t n;
        do {
            n = send(job.answer_to, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(size)) done.kind = Done::kAnswered;
    }
    if (done.kind == Done::kUnsent) {
        done.reply = Message(size);
        std::memcpy(done.reply.bytes.get(), bytes, size);
    }
    report_(std::move(done));
}

void AppInstance::run() {
    bool dead = false;
    reply_ = std::make_unique_for_overwrite<uint8_t[]>(kLargestReply + 1);
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) break;  // stopping, with every request answered
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        wire::Reply dead_reply{wire::kMagic, TEE_ERROR_TARGET_DEAD, TEE_ORIGIN_TEE, 0, {}};
        uint8_t* reply = reinterpret_cast<uint8_t*>(&dead_reply);
        size_t size = sizeof dead_reply;
        if (!dead) {
            auto limit = std::chrono::steady_clock::now() + deadline_;
            Forwarded got = forward(worker_, job.request, job.fds, limit, reply_.get(), &size);
            if (got == Forwarded::kAnswered) {
                reply = reply_.get();
            } else {
                if (got == Forwarded::kLate)
                    __android_log_print(ANDROID_LOG_ERROR, kTag, "application %s did not answer within %lld ms: ending it",
                                        name_.c_str(), static_cast<long long>(deadline_.count()));
                else
                    __android_log_print(ANDROID_LOG_ERROR, kTag, "application %s died", name_.c_str());
                kill_worker(worker_);
                dead = true;
                size = sizeof dead_reply;
                report_(Done{this, Done::kDied, 0, 0, {}});
            }
        }
        close_all(job.fds);
        answer(job, reply, size);
    }
    stop_worker(worker_, std::chrono::steady_clock::now() + deadline_);
    report_(Done{this, Done::kEnded, 0, 0, {}});
}

}  // namespace muraven::host
