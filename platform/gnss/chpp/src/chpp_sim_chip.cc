/*
 * Plays the chip's end of the link over a socket, so that the host's transport has a peer to talk
 * to. A thread of its own polls the socket, cuts the bytes into packets, handles resets and
 * acknowledgements and gathers fragments into datagrams, which on_datagram() answers by queueing
 * replies. The same thread then sends the queue one fragment at a time, each held until the host
 * acknowledges it. Other threads queue messages, set the stop flag and read results under one
 * mutex, with a pipe to wake the poll.
 */
#include "chpp/sim_chip.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include "chpp/app.h"
#include "chpp/packet.h"

namespace platform::gnss {
namespace {

constexpr uint8_t kBetpUuid[16] = {0xb4, 0x34, 0xc1, 0x4d, 0x9c, 0x66, 0x46, 0xc7,
                                   0x8f, 0xf9, 0xf5, 0xd9, 0x10, 0xa4, 0xd2, 0xbd};
constexpr uint8_t kGnssUuid[16] = {0x7d, 0x4e, 0x20, 0x91, 0x5a, 0x33, 0x41, 0x0b,
                                   0x9e, 0x11, 0xc5, 0x6a, 0x02, 0x88, 0xf4, 0x17};  // any fixed value
constexpr uint8_t kBetpHandle = 0x11;  // services in handle order from 0x10: GNSS, BETP
constexpr uint64_t kRetransmitMs = 1000;

uint32_t zcrc(uint32_t crc, const uint8_t* data, size_t len) {
    return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(len)));
}

uint64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// A socket may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a closed peer
// into an error return where SIGPIPE would end the process.
void write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

}  // namespace

SimChip::SimChip(int fd) : fd_(fd) {
    // If the pipe cannot be made, both ends become -1: poll skips a negative descriptor, and the
    // 50 ms timeout still lets the thread see stop_.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { serve(); });
}

SimChip::~SimChip() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    (void)!write(wake_[1], "x", 1);
    // Joined before the descriptors close, so that serve() never polls or reads a closed one.
    thread_.join();
    close(fd_);
    close(wake_[0]);
    close(wake_[1]);
}

void SimChip::serve() {
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // The timeout lets pump() check its retransmission timer even when neither descriptor has
        // anything to report.
        poll(fds, 2, 50);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;
        }
        if (fds[1].revents) {
            char drain[16];
            while (read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        bool ack_needed = false;
        if (fds[0].revents & POLLIN) {
            uint8_t buf[2048];
            const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) return;  // the host closed the link
            rx_bytes_.insert(rx_bytes_.end(), buf, buf + n);
        }
        for (;;) {
            ChppPacket p;
            bool found = false;
            // drop is the number of leading bytes done with, whether or not they held a packet; 0
            // means that more bytes must arrive first. They are erased after the packet has been
            // used.
            const size_t drop = chppPacketParse(rx_bytes_.data(), rx_bytes_.size(), &p, &found, zcrc);
            if (drop == 0) break;
            if (found) {
                if ((p.code & 0x0F) == CHPP_ATTR_RESET) {
                    // A new session: acknowledge with our sequence 0, expect the host's next.
                    std::lock_guard<std::mutex> lock(mutex_);
                    resets_++;
                    rx_seq_ = static_cast<uint8_t>(p.seq + 1);
                    // The acknowledgement below uses up sequence 0, so the first datagram fragment
                    // goes out as 1. Replies queued for the old session are dropped.
                    tx_seq_ = 1;
                    pending_ = false;
                    out_.clear();
                    out_offset_ = 0;
                    uint8_t ack[CHPP_PACKET_MAX];
                    const size_t n = chppPacketBuild(ack, 0, CHPP_ATTR_RESET_ACK, rx_seq_, 0, nullptr, 0, zcrc);
                    write_all(fd_, ack, n);
                } else {
                    // An acknowledgement names the sequence expected next: packet 7 is confirmed
                    // by 8, and packet 255 by 0 because of the cast.
                    if (pending_ && p.ackSeq == static_cast<uint8_t>(in_flight_seq_ + 1)) {
                        std::lock_guard<std::mutex> lock(mutex_);
                        pending_ = false;
                        out_offset_ += in_flight_.size() - CHPP_PACKET_OVERHEAD;
                        if (!out_.empty() && out_offset_ >= out_.front().size()) {
                            out_.pop_front();
                            out_offset_ = 0;
                        }
                    }
                    if (p.length > 0) {
                        // A repeated packet is acknowledged too, since the host may have missed
                        // the first acknowledgement, but only the expected sequence is added to
                        // the datagram.
                        ack_needed = true;
                        if (p.seq == rx_seq_) {
                            rx_seq_++;
                            rx_datagram_.insert(rx_datagram_.end(), p.payload, p.payload + p.length);
                            if (!(p.flags & CHPP_FLAG_MORE_FRAGMENTS)) {
                                std::vector<uint8_t> d;
                                d.swap(rx_datagram_);
                                on_datagram(d);
                            }
                        }
                    }
                }
            }
            rx_bytes_.erase(rx_bytes_.begin(), rx_bytes_.begin() + static_cast<long>(drop));
        }
        pump(ack_needed);
    }
}

// Sends the next fragment when nothing is in flight, repeats one that waited too long, or
// acknowledges alone.
void SimChip::pump(bool ack_needed) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!pending_ && !out_.empty()) {
        const std::vector<uint8_t>& d = out_.front();
        size_t n = d.size() - out_offset_;
        uint8_t flags = 0;
        if (n > CHPP_PACKET_MAX_PAYLOAD) {
            n = CHPP_PACKET_MAX_PAYLOAD;
            flags = CHPP_FLAG_MORE_FRAGMENTS;
        }
        // Sized for the largest packet while it is built, then cut to the real length. The bytes
        // stay here for a repeat, and their number tells serve() how much payload was confirmed.
        in_flight_.resize(CHPP_PACKET_MAX);
        in_flight_seq_ = tx_seq_++;
        in_flight_.resize(chppPacketBuild(in_flight_.data(), flags, 0, rx_seq_, in_flight_seq_, d.data() + out_offset_, n, zcrc));
        pending_ = true;
        sent_ms_ = now_ms();
        write_all(fd_, in_flight_.data(), in_flight_.size());
        return;
    }
    if (pending_ && now_ms() - sent_ms_ >= kRetransmitMs) {
        sent_ms_ = now_ms();
        write_all(fd_, in_flight_.data(), in_flight_.size());
        return;
    }
    if (ack_needed) {
        uint8_t ack[CHPP_PACKET_OVERHEAD];
        // Carries tx_seq_ without advancing it, as a packet without payload uses up no sequence
        // number.
        const size_t n = chppPacketBuild(ack, 0, 0, rx_seq_, tx_seq_, nullptr, 0, zcrc);
        write_all(fd_, ack, n);
    }
}

void SimChip::queue(std::vector<uint8_t> datagram) {
    std::lock_guard<std::mutex> lock(mutex_);
    out_.push_back(std::move(datagram));
}

void SimChip::on_datagram(const std::vector<uint8_t>& d) {
    if (d.size() < sizeof(ChppAppHeader)) return;
    const uint8_t handle = d[0], type = d[1], transaction = d[2];
    const uint16_t command = static_cast<uint16_t>(d[4] | d[5] << 8);
    if (handle == 0 && type == CHPP_MESSAGE_TYPE_CLIENT_REQUEST) {  // discovery
        std::vector<uint8_t> r = {0, CHPP_MESSAGE_TYPE_SERVICE_RESPONSE, transaction, 0, d[4], d[5]};
        // The order decides the handles: the first UUID is 0x10, the second 0x11, which
        // kBetpHandle must match.
        r.insert(r.end(), kGnssUuid, kGnssUuid + 16);
        r.insert(r.end(), kBetpUuid, kBetpUuid + 16);
        queue(std::move(r));
    } else if (handle == 0x01 && type == CHPP_MESSAGE_TYPE_CLIENT_REQUEST) {  // loopback: the same bytes back
        std::vector<uint8_t> r = d;
        r[1] = CHPP_MESSAGE_TYPE_SERVICE_RESPONSE;
        queue(std::move(r));
    } else if (handle == kBetpHandle && type == CHPP_MESSAGE_TYPE_CLIENT_REQUEST && command <= 1) {
        queue({kBetpHandle, CHPP_MESSAGE_TYPE_SERVICE_RESPONSE, transaction, 0, d[4], d[5]});
        // Taken only after queue() has returned, because queue() locks the same mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        opened_ = command == 0;
        changed_.notify_all();
    } else if (handle == kBetpHandle && type == CHPP_MESSAGE_TYPE_CLIENT_NOTIFICATION && command == 2) {
        std::lock_guard<std::mutex> lock(mutex_);
        notifications_.push_back(d);
        changed_.notify_all();
    }
}

std::vector<std::vector<uint8_t>> SimChip::betp_notifications() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notifications_;
}

// Counts all notifications since construction, so ones that came before the call count too. False
// means the time ran out first.
bool SimChip::wait_notifications(size_t count, int timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return notifications_.size() >= count; });
}

void SimChip::send_chip_messages(const std::vector<uint8_t>& records) {
    std::vector<uint8_t> n = {kBetpHandle, CHPP_MESSAGE_TYPE_SERVICE_NOTIFICATION, 0, 0, 3, 0};
    n.insert(n.end(), records.begin(), records.end());
    // The byte written after this ends the poll early, so the message need not wait for the
    // timeout.
    queue(std::move(n));
    (void)!write(wake_[1], "x", 1);
}

bool SimChip::betp_opened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
}

bool SimChip::wait_opened(int timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return opened_; });
}

int SimChip::resets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resets_;
}

}  // namespace platform::gnss
