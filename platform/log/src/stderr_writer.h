// The one writer of log lines to stderr. Lines are "<P>/<tag>: <message>\n", assembled once.
// Console lines of trusted applications may be deferred: they join a queue in memory that a
// background thread writes in batches, the way a secure world's log ring is drained by the normal
// world, so a trusted application never waits on a write to the terminal. Every other line is
// written at once, after whatever is queued, so stderr keeps the order in which lines were made.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace platform::log {

class StderrWriter {
public:
    static StderrWriter& instance();

    // Queues one line; a background thread writes it within a few milliseconds.
    void write_later(char priority, std::string_view tag, std::string_view message);
    // Writes the queued lines and then this one before returning.
    void write_now(char priority, std::string_view tag, std::string_view message);
    // Writes the queued lines before returning.
    void flush();

private:
    StderrWriter();
    static void* run(void* self);
    void take_queued();  // io_mutex_ held: moves the queue into writing_
    bool start_thread(std::unique_lock<std::mutex>& queue_lock);
    static void at_exit();
    static void before_fork();
    static void after_fork_in_parent();
    static void after_fork_in_child();

    // Lock order: io_mutex_, then queue_mutex_. Only io_mutex_ is held while writing, so queueing
    // never waits for the terminal.
    std::mutex io_mutex_;
    std::string writing_;  // under io_mutex_: the batch being written
    std::mutex queue_mutex_;
    std::string pending_;  // under queue_mutex_: lines waiting for the writer thread
    std::condition_variable wake_;     // the writer thread waits here for lines
    std::condition_variable started_;  // start_thread() waits here for the writer thread
    bool thread_running_ = false;  // created
    bool thread_started_ = false;  // running its loop
    bool thread_idle_ = false;  // waiting for the queue to fill
    bool direct_ = false;       // exiting, or no thread could be started: write at once
};

}  // namespace platform::log
