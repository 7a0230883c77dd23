// Writing log lines to stderr, with console lines gathered into batches.

#include "stderr_writer.h"

#include <pthread.h>
#include <sys/single_threaded.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::log {
namespace {

// How much may gather, and for how long, before the gathered lines are written. A process
// that serves requests (tee-host's application processes) also flushes after each request.
constexpr size_t kGatherBytes = 16 * 1024;
constexpr auto kGatherTime = std::chrono::milliseconds(2);
// The batch's age is looked at every this many lines, not at each one: reading the clock costs
// more than gathering a line (one read per 16 lines still took some 7% of a line). A batch
// may so outlive kGatherTime by up to this many lines less one.
constexpr unsigned kLinesPerClockRead = 64;

// Holds the writer's mutex, unless the process has only ever had one thread: then nobody else
// can reach the batch while this thread works on it (a thread is only started by this one), and
// the lock's two atomic operations, a good part of a console line, are saved.
class BatchLock {
public:
    explicit BatchLock(std::mutex& mutex) : mutex_(__libc_single_threaded ? nullptr : &mutex) {
        if (mutex_) mutex_->lock();
    }
    ~BatchLock() {
        if (mutex_) mutex_->unlock();
    }
    BatchLock(const BatchLock&) = delete;
    BatchLock& operator=(const BatchLock&) = delete;

private:
    std::mutex* mutex_;
};

// "<P>/<tag>: <message>\n", made in place. Inline in both writers: the call was a good part of
// a console line.
[[gnu::always_inline]] inline void append_line(Batch& out, char priority, std::string_view tag,
                                               std::string_view message) {
    char* p = out.extend(tag.size() + message.size() + 5);
    *p++ = priority;
    *p++ = '/';
    std::memcpy(p, tag.data(), tag.size());
    p += tag.size();
    *p++ = ':';
    *p++ = ' ';
    std::memcpy(p, message.data(), message.size());
    p += message.size();
    *p = '\n';
}

}  // namespace

void Batch::grow(size_t n) {
    size_t cap = cap_ ? cap_ * 2 : 1024;
    while (cap - size_ < n) cap *= 2;
    auto bytes = std::make_unique_for_overwrite<char[]>(cap);
    if (size_) std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    cap_ = cap;
}

StderrWriter::StderrWriter() {
    // Gathered lines are written before the process ends, and before a fork so that the child
    // does not write them a second time.
    direct_ = std::atexit(at_exit) != 0;
    pthread_atfork(before_fork, after_fork, after_fork);
}

inline bool StderrWriter::batch_is_old() {
    if (++unclocked_ < kLinesPerClockRead) return false;
    unclocked_ = 0;
    return std::chrono::steady_clock::now() - oldest_ >= kGatherTime;
}

void StderrWriter::write_later(char priority, std::string_view tag, std::string_view message) {
    BatchLock lock(mutex_);
    if (pending_.empty() && !direct_) {
        oldest_ = std::chrono::steady_clock::now();
        unclocked_ = 0;
    }
    append_line(pending_, priority, tag, message);
    if (direct_ || pending_.size() >= kGatherBytes || batch_is_old()) write_pending();
}

void StderrWriter::write_now(char priority, std::string_view tag, std::string_view message) {
    BatchLock lock(mutex_);
    append_line(pending_, priority, tag, message);
    write_pending();
}

void StderrWriter::flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    write_pending();
}

void StderrWriter::write_pending() {
    if (!pending_.empty()) std::fwrite(pending_.data(), 1, pending_.size(), stderr);
    pending_.clear();  // keeps its storage: no allocation once warmed up
}

void StderrWriter::at_exit() {
    StderrWriter& w = instance();
    std::lock_guard<std::mutex> lock(w.mutex_);
    w.direct_ = true;
    w.write_pending();
}

void StderrWriter::before_fork() {
    StderrWriter& w = instance();
    w.mutex_.lock();
    w.write_pending();
}

void StderrWriter::after_fork() { instance().mutex_.unlock(); }

}  // namespace platform::log
