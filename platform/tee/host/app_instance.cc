// The thread that serves one application instance.

#include "app_instance.h"

#include <tee_internal_api.h>

#include <android/log.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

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
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return nullptr;
    Worker worker;
    if (!start_worker(setup, &worker)) {
        close(wake);
        return nullptr;
    }
    std::unique_ptr<AppInstance> instance(new AppInstance(worker, std::move(name), deadline, std::move(report)));
    instance->wake_ = wake;
    instance->thread_ = std::thread([raw = instance.get()] { raw->run(); });
    return instance;
}

AppInstance::AppInstance(Worker worker, std::string name, std::chrono::milliseconds deadline, Report report)
    : name_(std::move(name)), deadline_(deadline), report_(std::move(report)), worker_(worker) {}

AppInstance::~AppInstance() {
    stop();
    if (thread_.joinable()) thread_.join();
    for (Job& job : jobs_) close_all(job.fds);
    if (wake_ >= 0) close(wake_);
}

void AppInstance::signal() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
}

void AppInstance::submit(Job job) {
    bool sent = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!busy_ && jobs_.empty() && !dead_ && !stopping_) {
            // The thread is idle, waiting on the process's socket among others: the request goes
            // now, and the thread wakes for its answer, not for the request.
            sent = send_request(worker_, job.request, job.fds);
            job.sent = sent ? Job::Sent::kYes : Job::Sent::kFailed;
            job.sent_at = std::chrono::steady_clock::now();
        }
        jobs_.push_back(std::move(job));
    }
    if (!sent) signal();
}

void AppInstance::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    signal();
}

bool AppInstance::wait_idle() {
    // A request the loop sent meanwhile is taken up within a tick at the latest, in time for
    // its deadline to be kept from when it was sent.
    auto tick = std::clamp<std::chrono::milliseconds>(deadline_ / 4, std::chrono::milliseconds(1),
                                                      std::chrono::milliseconds(1000));
    pollfd fds[2] = {{wake_, POLLIN, 0}, {worker_.sock, POLLIN, 0}};
    int n = poll(fds, worker_.sock >= 0 ? 2 : 1, static_cast<int>(tick.count()));
    if (n > 0 && (fds[0].revents & POLLIN)) {
        uint64_t count;
        [[maybe_unused]] ssize_t r = read(wake_, &count, sizeof count);
    }
    return n > 0 && worker_.sock >= 0 && fds[1].revents != 0;
}

void AppInstance::end_process(const char* why) {
    if (why != nullptr) __android_log_print(ANDROID_LOG_ERROR, kTag, "application %s %s", name_.c_str(), why);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dead_ = true;  // the loop sends no more before the socket closes
    }
    kill_worker(worker_);
    report_(Done{this, Done::kDied, 0, 0, {}}, nullptr);
}

void AppInstance::answer(Job& job, uint8_t* bytes, size_t size) {
    // The loop gives opens their number; others take tee-host's number of their session.
    if (job.op != wire::kOpenSession) std::memcpy(bytes + offsetof(wire::Reply, session), &job.session, 4);
    report_(Done{this, Done::kUnsent, job.client, job.op, {}}, [&job, bytes, size](Done& done) {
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
    });
}

void AppInstance::run() {
    bool dead = false;
    reply_ = std::make_unique_for_overwrite<uint8_t[]>(kLargestReply + 1);
    bool stirred = false;  // the process's socket showed something while no request was under way
    for (;;) {
        Job job;
        bool have = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!jobs_.empty()) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
                busy_ = have = true;
            } else {
                busy_ = false;
                if (stopping_) break;  // with every request answered
            }
        }
        if (!have) {
            // A process that speaks or hangs up unasked has died (an application runs only
            // within a request).
            if (stirred && !dead) {
                end_process("died");
                dead = true;
            }
            stirred = wait_idle();
            continue;
        }
        stirred = false;
        wire::Reply dead_reply{wire::kMagic, TEE_ERROR_TARGET_DEAD, TEE_ORIGIN_TEE, 0, {}};
        uint8_t* reply = reinterpret_cast<uint8_t*>(&dead_reply);
        size_t size = sizeof dead_reply;
        if (!dead) {
            if (job.sent == Job::Sent::kNo) {
                job.sent = send_request(worker_, job.request, job.fds) ? Job::Sent::kYes : Job::Sent::kFailed;
                job.sent_at = std::chrono::steady_clock::now();
            }
            Forwarded got = job.sent == Job::Sent::kYes
                                 ? await_reply(worker_, job.sent_at + deadline_, reply_.get(), &size)
                                 : Forwarded::kGone;
            if (got == Forwarded::kAnswered) {
                reply = reply_.get();
            } else {
                std::string why = got == Forwarded::kLate
                                      ? "did not answer within " + std::to_string(deadline_.count()) + " ms: ending it"
                                      : std::string("died");
                end_process(why.c_str());
                dead = true;
                size = sizeof dead_reply;
            }
        }
        close_all(job.fds);
        answer(job, reply, size);
    }
    stop_worker(worker_, std::chrono::steady_clock::now() + deadline_);
    report_(Done{this, Done::kEnded, 0, 0, {}}, nullptr);
}

}  // namespace muraven::host
