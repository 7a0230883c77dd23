// The reply a boot-loader protocol awaits, shared by the SPI and UART code loads: one reply
// at a time, armed before the request goes out and waited for on a predicate, so a reply that
// comes before the sender waits is not lost.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <mutex>

struct codeload_expectation {
    std::mutex mutex;
    std::condition_variable cond;
    bool pending = false;
    uint16_t id = 0;
    int kind = 0;
    bool acked = false;
    uint32_t crc = 0;  // the CRC a boot loader reported (SPI)

    // Sends message `msg_id` and waits up to `wait_ms` for reply `reply_id`; true when the
    // protocol's judge accepted it ("Did not receive ACK ..." logged otherwise).
    bool exchange(uint16_t msg_id, uint16_t reply_id, int reply_kind, const void* data, int length, int wait_ms);
    // Hands a received boot-loader message to the waiting sender; `judge` (called under the
    // lock, reading `kind`, `id` and writing `crc`) decides whether it is an acknowledgement.
    void deliver(const void* payload, uint32_t length, unsigned proto, uint16_t msg_id,
                 bool (*judge)(const uint8_t* payload, uint32_t length));
};
