// The one writer of log lines to stderr. Lines are "<P>/<tag>: <message>\n", assembled once.
// Console lines of trusted applications may be deferred: they gather in memory and reach stderr
// in batches, the way a secure world's log ring is drained by the normal world, so a trusted
// application does not wait on a write to the terminal for every line. Every other line is
// written at once, after whatever has gathered, so stderr keeps the order in which lines were
// made. No thread is involved: a process that gains a thread pays for it in every allocation.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

namespace platform::log {

// Bytes gathered for one write. Lines are made in place at its end, and its storage stays from
// one batch to the next.
class Batch {
public:
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    const char* data() const { return bytes_.get(); }
    // Adds `n` bytes at the end, for the caller to fill.
    char* extend(size_t n) {
        if (n > cap_ - size_) grow(n);
        char* at = bytes_.get() + size_;
        size_ += n;
        return at;
    }
    void clear() { size_ = 0; }

private:
    void grow(size_t n);

    std::unique_ptr<char[]> bytes_;
    size_t size_ = 0;
    size_t cap_ = 0;
};

class StderrWriter {
public:
    // Inline: every line asks for the writer.
    static StderrWriter& instance() {
        static StderrWriter* w = new StderrWriter;  // never destroyed: logging may run during exit
        return *w;
    }

    // Gathers one line; the gathered lines are written once enough have gathered, once the
    // oldest has waited long enough when a later one comes (looked at every few lines), or at
    // the next flush.
    void write_later(char priority, std::string_view tag, std::string_view message);
    // Writes the gathered lines and then this one before returning.
    void write_now(char priority, std::string_view tag, std::string_view message);
    // Writes the gathered lines before returning.
    void flush();

private:
    StderrWriter();
    void write_pending();  // mutex_ held
    bool batch_is_old();   // mutex_ held
    static void at_exit();
    static void before_fork();
    static void after_fork();

    // Guards what is marked "under mutex_"; a process that has never had a second thread
    // skips it on its lines (see BatchLock).
    std::mutex mutex_;
    Batch pending_;  // under mutex_: lines gathered, not yet written
    std::chrono::steady_clock::time_point oldest_;  // when the first gathered line came
    unsigned unclocked_ = 0;  // under mutex_: lines gathered since the clock was last read
    bool direct_ = false;  // exiting, or no exit hook: write at once
};

}  // namespace platform::log
