// The reply a boot-loader protocol awaits, shared by the SPI and UART code loads: one reply
// at a time, armed before the request goes out and waited for on a predicate, so a reply that
// comes before the sender waits is not lost.
#pragma once

#include <stdint.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

struct codeload_expectation {
    std::mutex mutex;
    std::condition_variable cond;
    bool pending = false;
    bool cancelled = false;  // the run was aborted: no exchange waits or sends until reset
    uint16_t id = 0;
    int kind = 0;
    bool acked = false;
    uint32_t crc = 0;  // the CRC a boot loader reported (SPI)

    // Sends message `msg_id` and waits up to `wait_ms` for reply `reply_id`; true when the
    // protocol's judge accepted it ("Did not receive ACK ..." logged otherwise). False at once,
    // nothing sent, once the run is cancelled.
    bool exchange(uint16_t msg_id, uint16_t reply_id, int reply_kind, const void* data, int length, int wait_ms);
    // Hands a received boot-loader message to the waiting sender; `judge` (called under the
    // lock, reading `kind`, `id` and writing `crc`) decides whether it is an acknowledgement.
    void deliver(const void* payload, uint32_t length, unsigned proto, uint16_t msg_id,
                 bool (*judge)(const uint8_t* payload, uint32_t length));
    void cancel();  // ends a wait with no acknowledgement and refuses later exchanges
    void reset();   // a new run: nothing awaited, not cancelled
};

// One run of a boot-loader protocol at a time. The protocol's thread is detached by design
// and reports its end under the run's lock: a new run starts only after the previous run's
// thread has left, and an abort cancels the expectation (waking the wait at once) and waits
// for that end, so no reply reaches a stale run and the code-load list is never rebuilt under
// a walker.
struct codeload_run {
    explicit codeload_run(codeload_expectation& e) : expect(e) {}
    // Waits for a previous run to end, then starts `fn` on a new thread; 0 or the error number.
    int start(void* (*fn)(void*));
    // Sets the abort flag, cancels the expectation and waits for the run's thread to end (not
    // when called from that thread).
    void abort();
    bool aborted() const { return abort_flag.load(); }
    // The protocols' check between steps: aborted, and "Codeload previously aborted" logged.
    bool aborted_logged() const;

    codeload_expectation& expect;
    std::atomic<bool> abort_flag{false};
    std::mutex mutex;
    std::condition_variable ended;
    bool running = false;  // a run's thread has not yet left
    pthread_t thread{};
    void* (*body)(void*) = nullptr;

private:
    static void* thread_main(void* self);
    void wait_ended(std::unique_lock<std::mutex>& lock);
};
