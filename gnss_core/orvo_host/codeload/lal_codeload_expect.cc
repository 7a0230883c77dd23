/*
 * Runs a boot-loader protocol on its own thread and pairs each request it sends with one reply.
 * The run's thread blocks in exchange until deliver, called with a received message, judges the
 * reply, or until cancel or the timeout ends the wait. start and abort both wait for the earlier
 * thread to leave, using the run's lock, while the expectation has a lock of its own.
 */
#include "codeload/lal_codeload_expect.h"

#include <chrono>

#include "codec/osp_catalogue.h"
#include "codeload/lal_codeload_protocol.h"
#include "util/log/lal_log.h"
#include "util/time_util.h"

bool codeload_expectation::exchange(uint16_t msg_id, uint16_t reply_id, int reply_kind, const void* data, int length,
                                    int wait_ms) {
    {
        // The lock is released before sending, so deliver can record a reply that comes in while
        // codeload_send is still running.
        std::lock_guard<std::mutex> lock(mutex);
        if (cancelled) return false;
        pending = true;
        id = reply_id;
        kind = reply_kind;
        acked = false;
    }
    codeload_send(data, length, KAXO_PARSER_BOOTLOADER, msg_id);
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] { return !pending || cancelled; });
    const bool ok = acked && !cancelled;
    // Disarms after a timeout too, so deliver drops a late reply instead of crediting it to the
    // next request.
    pending = false;
    kind = 0;
    if (!ok && !cancelled)
        log_uni_text_stated_source_util(LAL_LOG_ERR, "Did not receive ACK msgid %04x [mid %d subid %d]", reply_id,
                                        reply_id & 0xFF, reply_id >> 8);
    return ok;
}

void codeload_expectation::deliver(const void* payload, uint32_t length, unsigned proto, uint16_t msg_id,
                                   bool (*judge)(const uint8_t* payload, uint32_t length)) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!pending) return;
    // A message with another id does not end the wait; the sender stays armed until the right
    // reply or the timeout.
    if (proto != KAXO_PARSER_BOOTLOADER || msg_id != id) {
        log_uni_text_stated_source_util(LAL_LOG_ALERT, "Incorrect msg! RXed proto %d msgid %04x [mid %d, sid %d]",
                                        static_cast<int>(proto), msg_id, msg_id & 0xFF, msg_id >> 8);
        return;
    }
    acked = judge(static_cast<const uint8_t*>(payload), payload ? length : 0);
    pending = false;
    cond.notify_all();
}

void codeload_expectation::cancel() {
    std::lock_guard<std::mutex> lock(mutex);
    cancelled = true;
    pending = false;
    acked = false;
    cond.notify_all();
}

void codeload_expectation::reset() {
    std::lock_guard<std::mutex> lock(mutex);
    cancelled = false;
    pending = false;
    acked = false;
    kind = 0;
}

void* codeload_run::thread_main(void* self) {
    auto* run = static_cast<codeload_run*>(self);
    run->body(nullptr);
    std::lock_guard<std::mutex> lock(run->mutex);
    run->running = false;
    run->ended.notify_all();
    return nullptr;
}

void codeload_run::wait_ended(std::unique_lock<std::mutex>& lock) {
    // Without this, an abort from the run's own thread would wait forever, as `running` is cleared
    // only after the body returns.
    if (running && pthread_equal(thread, pthread_self())) return;
    ended.wait(lock, [this] { return !running; });
}

int codeload_run::start(void* (*fn)(void*)) {
    std::unique_lock<std::mutex> lock(mutex);
    wait_ended(lock);
    // Must follow the wait: lifting the cancellation earlier would let the old run send again.
    expect.reset();
    abort_flag.store(false);
    body = fn;
    // The lock is held past thread creation, so even a body that returns at once cannot clear this
    // before `thread` is set.
    running = true;
    const int error = ThreadCreateDetached(&thread, thread_main, this);
    if (error != 0) running = false;
    return error;
}

bool codeload_run::aborted_logged() const {
    if (!aborted()) return false;
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Codeload previously aborted");
    return true;
}

void codeload_run::abort() {
    // The flag goes up before the wait is broken, so the woken protocol already sees it at its
    // next check.
    abort_flag.store(true);
    expect.cancel();
    std::unique_lock<std::mutex> lock(mutex);
    wait_ended(lock);
}
