// Writing log lines to stderr, with console lines drained by a background thread.

#include "stderr_writer.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace platform::log {
namespace {

// How long the writer thread lets a burst of lines gather before one write, and how much may
// gather before it writes at once. Console lines reach stderr at most this late.
constexpr auto kGatherTime = std::chrono::milliseconds(2);
constexpr size_t kGatherBytes = 16 * 1024;
// A caller that outruns the writer thread writes its own lines rather than grow the queue.
constexpr size_t kMaxPending = 1024 * 1024;

void append_line(std::string& out, char priority, std::string_view tag, std::string_view message) {
    out.push_back(priority);
    out.push_back('/');
    out.append(tag);
    out.append(": ");
    out.append(message);
    out.push_back('\n');
}

void write_out(std::string& batch) {
    if (!batch.empty()) std::fwrite(batch.data(), 1, batch.size(), stderr);
    batch.clear();
}

bool g_exit_hook_registered = false;  // per process image: a forked child inherits the hook

}  // namespace

StderrWriter& StderrWriter::instance() {
    static StderrWriter* w = new StderrWriter;  // never destroyed: logging may run during exit
    return *w;
}

StderrWriter::StderrWriter() {
    // A child forked while lines are queued must neither lose them nor write them twice, and must
    // not inherit locks held by a thread that does not exist in it.
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
}

void StderrWriter::write_later(char priority, std::string_view tag, std::string_view message) {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    if (!direct_ && pending_.size() < kMaxPending && (thread_running_ || start_thread(lock))) {
        size_t before = pending_.size();
        append_line(pending_, priority, tag, message);
        if ((thread_idle_ && before == 0) || (before < kGatherBytes && pending_.size() >= kGatherBytes))
            wake_.notify_one();
        return;
    }
    lock.unlock();
    write_now(priority, tag, message);
}

void StderrWriter::write_now(char priority, std::string_view tag, std::string_view message) {
    std::lock_guard<std::mutex> io(io_mutex_);
    take_queued();
    append_line(writing_, priority, tag, message);
    write_out(writing_);
}

void StderrWriter::flush() {
    std::lock_guard<std::mutex> io(io_mutex_);
    take_queued();
    write_out(writing_);
}

void StderrWriter::take_queued() {
    std::lock_guard<std::mutex> queue(queue_mutex_);
    writing_.swap(pending_);  // both keep their capacity: no allocation once warmed up
}

void* StderrWriter::run(void* self_ptr) {
    auto* self = static_cast<StderrWriter*>(self_ptr);
    std::unique_lock<std::mutex> lock(self->queue_mutex_);
    self->thread_started_ = true;
    self->started_.notify_all();
    for (;;) {
        self->thread_idle_ = true;
        self->wake_.wait(lock, [self] { return !self->pending_.empty(); });
        self->thread_idle_ = false;
        self->wake_.wait_for(lock, kGatherTime, [self] { return self->pending_.size() >= kGatherBytes; });
        lock.unlock();
        self->flush();
        lock.lock();
    }
    return nullptr;
}

bool StderrWriter::start_thread(std::unique_lock<std::mutex>& lock) {
    if (!g_exit_hook_registered) {
        if (std::atexit(at_exit) != 0) {
            direct_ = true;
            return false;
        }
        g_exit_hook_registered = true;
    }
    // Signals stay with the process's own threads (a service waiting for SIGTERM must get it).
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int r = pthread_create(&thread, &attr, run, this);
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (r != 0) {
        direct_ = true;
        return false;
    }
    pthread_setname_np(thread, "log-writer");
    thread_running_ = true;
    // Return only once the thread runs: a thread still starting up holds allocator locks that a
    // fork() at that moment would leave locked forever in the child.
    started_.wait(lock, [this] { return thread_started_; });
    return true;
}

void StderrWriter::at_exit() {
    StderrWriter& w = instance();
    {
        std::lock_guard<std::mutex> queue(w.queue_mutex_);
        w.direct_ = true;
    }
    w.flush();
}

void StderrWriter::before_fork() {
    StderrWriter& w = instance();
    w.io_mutex_.lock();
    w.queue_mutex_.lock();
    w.writing_.swap(w.pending_);
    write_out(w.writing_);
}

void StderrWriter::after_fork_in_parent() {
    StderrWriter& w = instance();
    w.queue_mutex_.unlock();
    w.io_mutex_.unlock();
}

void StderrWriter::after_fork_in_child() {
    StderrWriter& w = instance();
    // The writer thread was not forked; the condition variable may still count it as a waiter.
    new (&w.wake_) std::condition_variable;
    new (&w.started_) std::condition_variable;
    w.thread_running_ = false;
    w.thread_started_ = false;
    w.thread_idle_ = false;
    w.queue_mutex_.unlock();
    w.io_mutex_.unlock();
}

}  // namespace platform::log
