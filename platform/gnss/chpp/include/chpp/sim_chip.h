// A simulated CHPP chip on the far end of the link: its transport (reset acknowledgement,
// window 1, fragments), discovery, and the loopback, BETP and GNSS services. Tests read what
// the BETP service received and make it send chip messages.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::gnss {

class SimChip {
public:
    // Serves the chip end `fd` of the link (a stream socket); takes ownership.
    explicit SimChip(int fd);
    ~SimChip();
    SimChip(const SimChip&) = delete;
    SimChip& operator=(const SimChip&) = delete;

    // Datagrams the host's BETP client sent as notifications (command 2), whole.
    std::vector<std::vector<uint8_t>> betp_notifications() const;
    bool wait_notifications(size_t count, int timeout_ms = 5000) const;
    // Sends a BETP service notification (command 3) with these records.
    void send_chip_messages(const std::vector<uint8_t>& records);
    bool betp_opened() const;
    bool wait_opened(int timeout_ms = 5000) const;
    int resets() const;

private:
    void serve();
    void on_datagram(const std::vector<uint8_t>& d);
    void queue(std::vector<uint8_t> datagram);
    void pump(bool ack_needed);

    int fd_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stop_ = false;
    std::vector<std::vector<uint8_t>> notifications_;
    bool opened_ = false;
    int resets_ = 0;
    // Transport (server thread only, outgoing queue under mutex_).
    std::deque<std::vector<uint8_t>> out_;
    size_t out_offset_ = 0;
    std::vector<uint8_t> in_flight_;
    uint8_t in_flight_seq_ = 0;
    bool pending_ = false;
    uint64_t sent_ms_ = 0;
    uint8_t tx_seq_ = 0;
    uint8_t rx_seq_ = 0;
    std::vector<uint8_t> rx_bytes_;
    std::vector<uint8_t> rx_datagram_;
};

}  // namespace platform::gnss
