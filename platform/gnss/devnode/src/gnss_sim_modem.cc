/*
 * Plays the modem for the shared-memory IPC protocol. A server thread takes request packets from
 * the IPC sockets and sends back the next scripted reply or, with none queued, one computed from
 * the modem's state. Firmware travels in two steps: an ioctl puts it in window_, then a load
 * request copies it to CP memory; the way back is a copy request followed by a read ioctl. mutex_
 * guards the state shared by the server, the library's calls and the test, and is released before
 * the server polls, sleeps or sends a reply.
 */
#include <platform/gnss_sim_modem.h>

#include <platform/gnss_sim_boot_commands.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>

namespace platform::gnss {
namespace {

// SIT message ids and sizes the modem answers.
constexpr uint8_t kReadResetCount = 1;
constexpr uint8_t kPowerOn = 2;
constexpr uint8_t kReset = 3;
constexpr uint8_t kReleaseReset = 4;
constexpr uint8_t kLoadFirmware = 5;
constexpr uint8_t kNotifyFault = 6;
constexpr uint8_t kCopyCpToAp = 8;
constexpr uint8_t kBootCommand = 9;
constexpr size_t kFaultNotificationSize = 23;
constexpr size_t kMaxPacket = 256;

// The top byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 would not
// fit a signed int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Three bytes, with the result last: 0 for done, 1 for a refused copy.
std::vector<uint8_t> short_result(uint8_t id, uint8_t result) { return {id, 0, result}; }
// Seven bytes with the value little-endian from byte 3: id 1 and value 5 give 1, 0, 0, 5, 0, 0, 0.
std::vector<uint8_t> word_result(uint8_t id, uint32_t value) {
    std::vector<uint8_t> r(7, 0);
    r[0] = id;
    put32(&r[3], value);
    return r;
}

// Subtracting avoids the overflow that offset + length could have. For size 100, offset 99 with
// length 2 fails because 2 > 1, and offset 100 passes only with length 0.
bool in_range(size_t offset, size_t length, size_t size) { return offset <= size && length <= size - offset; }

}  // namespace

// Forwards the seam's calls to the modem, which holds all the state. The IPC and data nodes answer
// the same ioctls; the boot node has its own.
class SimModem::Node : public DeviceNode {
public:
    enum Kind { kIpc, kData, kBoot };
    Node(SimModem* modem, Kind kind) : modem_(modem), kind_(kind) {}
    int open_node(int flags) override {
        return kind_ == kIpc ? modem_->open_ipc(flags) : modem_->open_stream(flags, kind_ == kBoot);
    }
    int ioctl_node(int fd, unsigned long request, void* arg) override {
        return modem_->ioctl(fd, request, arg, kind_ == kBoot);
    }

private:
    SimModem* modem_;
    Kind kind_;
};

SimModem::SimModem() : SimModem(Paths()) {}

SimModem::SimModem(const Paths& paths)
    : paths_(paths), cp_memory_(kCpMemorySize, 0), window_(kShmWindowSize, 0) {
    // Recognisable CP memory, so that copies and checksums see more than zeros.
    for (size_t i = 0; i < cp_memory_.size(); i++) cp_memory_[i] = static_cast<uint8_t>((i * 131u) >> 3);
    // The pipe wakes the server out of its endless poll. It is non-blocking so that the drain loop
    // in serve() ends once the pipe is empty.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    ipc_node_ = std::make_unique<Node>(this, Node::kIpc);
    data_node_ = std::make_unique<Node>(this, Node::kData);
    boot_node_ = std::make_unique<Node>(this, Node::kBoot);
    claim_node(paths_.ipc, ipc_node_.get());
    claim_node(paths_.data, data_node_.get());
    if (!paths_.boot.empty()) claim_node(paths_.boot, boot_node_.get());
    // Started last, once the memory, the pipe and the nodes it works with exist.
    server_ = std::thread([this] { serve(); });
}

SimModem::~SimModem() {
    release_node(paths_.ipc);
    release_node(paths_.data);
    if (!paths_.boot.empty()) release_node(paths_.boot);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before the wake byte is written, so the round that byte triggers sees it and
        // returns.
        stop_ = true;
    }
    if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
    // The thread polls and reads the descriptors closed below, so it has to be finished first.
    server_.join();
    for (int fd : ipc_peers_) close(fd);
    for (int fd : boot_peers_) close(fd);
    if (data_peer_ >= 0) close(data_peer_);
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
}

int SimModem::open_ipc(int) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Added before the wake byte is sent, so the round it triggers already polls this socket.
        ipc_peers_.push_back(pair[1]);
    }
    (void)!write(wake_[1], "x", 1);  // the server polls the new peer from its next round
    return pair[0];
}

int SimModem::open_stream(int, bool boot) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    if (boot) {
        // Both vectors grow together: index i names the two ends of one pair, which recover()
        // relies on.
        boot_fds_.push_back(pair[0]);
        boot_peers_.push_back(pair[1]);
    } else {
        // One data peer is kept. Opening the node again closes the earlier one, whose library end
        // then sees a hang-up.
        if (data_peer_ >= 0) close(data_peer_);
        data_peer_ = pair[1];
    }
    return pair[0];
}

int SimModem::ioctl(int, unsigned long request, void* arg, bool boot) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before any check, so ioctls() also lists requests that are then rejected.
    ioctls_.push_back(request);
    changed_.notify_all();
    if (boot) {
        // The state is the ioctl's return value; the argument is not used.
        if (request == kIoctlModemState) return state_;
        errno = ENOTTY;
        return -1;
    }
    auto* record = static_cast<ShmIoctlRecord*>(arg);
    if ((request != kIoctlLoadImage && request != kIoctlReadImage) || !record || !record->data) {
        // A known request with a missing record or buffer gives EFAULT, and an unknown one ENOTTY.
        errno = request == kIoctlLoadImage || request == kIoctlReadImage ? EFAULT : ENOTTY;
        return -1;
    }
    // Size 1 at offset 0x5FFFFF is the last byte that fits; size 2 there is refused with EINVAL
    // and nothing is copied.
    if (!in_range(record->offset, record->size, window_.size())) {
        errno = EINVAL;
        return -1;
    }
    if (request == kIoctlLoadImage) {
        memcpy(&window_[record->offset], record->data, record->size);
    } else {
        memcpy(record->data, &window_[record->offset], record->size);
    }
    return 0;
}

void SimModem::serve() {
    for (;;) {
        // Rebuilt every round, so sockets opened or dropped since the last one are taken into
        // account.
        std::vector<pollfd> fds;
        fds.push_back(pollfd{wake_[0], POLLIN, 0});
        {
            // Held just long enough to copy the list; keeping it during poll would block the opens
            // and test calls that the poll waits for.
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;
            for (int fd : ipc_peers_) fds.push_back(pollfd{fd, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) {
            char drain[64];
            while (read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        for (size_t i = 1; i < fds.size(); i++) {
            if (fds[i].revents & POLLIN) {
                uint8_t packet[kMaxPacket];
                // Each recv takes one whole packet. A longer one is cut to 256 bytes, a length the
                // one-byte length field cannot express, so answer() ignores it.
                const ssize_t n = recv(fds[i].fd, packet, sizeof packet, MSG_DONTWAIT);
                if (n > 0) {
                    handle(fds[i].fd, packet, static_cast<size_t>(n));
                    // A closed socket may still hold queued requests. Each is handled first, and
                    // the hang-up is reported again in the next round.
                    continue;
                }
            }
            if (fds[i].revents & (POLLHUP | POLLERR)) {  // the library closed its end
                std::lock_guard<std::mutex> lock(mutex_);
                for (auto it = ipc_peers_.begin(); it != ipc_peers_.end(); ++it) {
                    // Searched by value, because the list may have changed since this round's copy
                    // was made.
                    if (*it == fds[i].fd) {
                        close(*it);
                        ipc_peers_.erase(it);
                        break;
                    }
                }
            }
        }
    }
}

void SimModem::handle(int fd, const uint8_t* request, size_t length) {
    Script script{{}, 0};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.emplace_back(request, request + length);
        changed_.notify_all();
        if (!scripts_.empty()) {
            // A script replaces answer() altogether, so the request has no effect on the modem: a
            // scripted release of reset leaves boot_count_ as it was.
            script = std::move(scripts_.front());
            scripts_.pop_front();
        } else {
            std::vector<uint8_t> r = answer(request, length);
            if (!r.empty()) script.packets.push_back(std::move(r));
        }
    }
    for (const auto& packet : script.packets) {
        // The delay applies to each packet: three packets at 10 ms take about 30 ms in all. This
        // is the server thread, so later requests wait too.
        if (script.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(script.delay_ms));
        write_packet(fd, packet);
    }
}

// The CP's answer to one request (under the mutex); empty for a request it ignores.
std::vector<uint8_t> SimModem::answer(const uint8_t* request, size_t length) {
    // Byte 1 must equal the packet's total length; a mismatch gets no answer at all, not an error
    // result.
    if (length < 2 || request[1] != length) return {};
    const uint8_t id = request[0];
    switch (id) {
        case kReadResetCount:
            return word_result(id, boot_count_);
        case kPowerOn:
        case kReset:
            return short_result(id, 0);
        case kReleaseReset:
            boot_count_++;  // the CP boots once more
            return short_result(id, 0);
        case kLoadFirmware:
        case kCopyCpToAp: {
            // Id, length byte and three little-endian words at offsets 2, 6 and 10 make 14 bytes.
            if (length != 14) return short_result(id, 1);
            const uint32_t a = le32(request + 2), b = le32(request + 6), size = le32(request + 10);
            if (id == kLoadFirmware) {  // load address, 0, size: the image starts the window
                // The size is also held to the window, since the image is read from its start; a
                // larger size would pass the CP check alone.
                if (!in_range(a, size, cp_memory_.size()) || size > window_.size()) return short_result(id, 1);
                memcpy(&cp_memory_[a], window_.data(), size);
            } else {  // CP address, window offset, size
                // Both ranges are checked before the copy, so a refused request leaves the window
                // untouched.
                if (!in_range(a, size, cp_memory_.size()) || !in_range(b, size, window_.size())) return short_result(id, 1);
                memcpy(&window_[b], &cp_memory_[a], size);
            }
            return short_result(id, 0);
        }
        case kBootCommand: {
            if (length != 14) return word_result(id, 0xFFFFFFFFu);
            // The command is 16 bits at offset 4, with its two values at 6 and 10; bytes 2 and 3
            // are not looked at.
            const uint16_t command = le16(request + 4);
            const uint32_t v1 = le32(request + 6), v2 = le32(request + 10);
            // Here the first value is the start address and the second the byte count. A range
            // outside CP memory answers 0.
            if (command == 3) {  // CRC-32 of CP memory
                if (!in_range(v1, v2, cp_memory_.size())) return word_result(id, 0);
                return word_result(id, static_cast<uint32_t>(crc32(0, &cp_memory_[v1], v2)));
            }
            // Word access for the shared boot commands, made under the lock already held. Outside
            // CP memory a read gives 0 and a write is dropped.
            const SimWordMemory words = {
                [this](uint32_t a) { return in_range(a, 4, cp_memory_.size()) ? le32(&cp_memory_[a]) : 0u; },
                [this](uint32_t a, uint32_t v) {
                    if (in_range(a, 4, cp_memory_.size())) put32(&cp_memory_[a], v);
                }};
            uint32_t result = 0;
            sim_boot_command(command, v1, v2, SimRtc{rtc_, rtc_frequency_}, words, &result);
            return word_result(id, result);
        }
        default:
            return {};
    }
}

void SimModem::write_packet(int fd, const std::vector<uint8_t>& packet) {
    (void)!send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
}

void SimModem::script_reply(std::vector<std::vector<uint8_t>> packets, int delay_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty packet list still uses up one request, which is how a test makes the modem stay
    // silent once.
    scripts_.push_back(Script{std::move(packets), delay_ms});
}

void SimModem::notify_fault(int32_t fault_size) {
    std::vector<uint8_t> m(kFaultNotificationSize, 0);
    m[0] = kNotifyFault;
    put32(&m[3], static_cast<uint32_t>(fault_size));
    // Fills the rest with recognisable values, from 0xA7 at byte 7 to 0xB6 at byte 22.
    for (size_t i = 7; i < m.size(); i++) m[i] = static_cast<uint8_t>(0xA0 + i);
    send_unasked(m);
}

void SimModem::send_unasked(const std::vector<uint8_t>& packet) {
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Goes to the most recently opened IPC socket; with none open the message is dropped.
        if (!ipc_peers_.empty()) fd = ipc_peers_.back();
    }
    if (fd >= 0) write_packet(fd, packet);
}

void SimModem::crash() {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = kCrashReset;
    // shutdown() signals the hang-up but keeps the descriptors, so recover() can still replace
    // them one by one.
    for (int fd : boot_peers_) shutdown(fd, SHUT_RDWR);
}

void SimModem::recover() {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = kOnline;
    // A fresh pair behind each library descriptor: the node is no longer hung up.
    for (size_t i = 0; i < boot_fds_.size(); i++) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) continue;
        // dup3 puts the new socket behind the number the library already holds, so it carries on
        // without reopening the node.
        if (dup3(pair[0], boot_fds_[i], O_CLOEXEC) < 0) {
            close(pair[1]);
        } else {
            // The old end is closed only once the replacement is in place; if dup3 fails, the pair
            // stays hung up as it was.
            close(boot_peers_[i]);
            boot_peers_[i] = pair[1];
        }
        // The library's number now refers to the same socket, so this extra descriptor is not
        // needed.
        close(pair[0]);
    }
}

void SimModem::hang_up_ipc() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Closing is left to the server: shutdown makes its poll report the hang-up, and it then
    // closes and removes the socket itself.
    for (int fd : ipc_peers_) shutdown(fd, SHUT_RDWR);
}

void SimModem::set_state(int state) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
}

void SimModem::set_boot_count(uint32_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    boot_count_ = count;
}

uint32_t SimModem::boot_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boot_count_;
}

void SimModem::set_rtc_frequency(float hz) {
    std::lock_guard<std::mutex> lock(mutex_);
    rtc_frequency_ = hz;
}

void SimModem::set_rtc(uint32_t rtc) {
    std::lock_guard<std::mutex> lock(mutex_);
    rtc_ = rtc;
}

void SimModem::write_cp_memory(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A range that does not fit entirely is dropped whole, not clipped to the part that fits.
    if (in_range(address, bytes.size(), cp_memory_.size())) memcpy(&cp_memory_[address], bytes.data(), bytes.size());
}

std::vector<uint8_t> SimModem::cp_memory(uint32_t address, uint32_t length) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty result means either a range outside CP memory or a length of 0.
    if (!in_range(address, length, cp_memory_.size())) return {};
    return std::vector<uint8_t>(cp_memory_.begin() + address, cp_memory_.begin() + address + length);
}

std::vector<std::vector<uint8_t>> SimModem::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool SimModem::wait_requests(size_t count, int timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts requests since construction, not since the last wait, and returns false on timeout. A
    // request is recorded before its reply is sent, so true does not mean the reply has gone out.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return requests_.size() >= count; });
}

std::vector<unsigned long> SimModem::ioctls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ioctls_;
}

int SimModem::data_peer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The modem keeps ownership: the number stops being valid when the data node is opened again
    // or the modem is destroyed.
    return data_peer_;
}

}  // namespace platform::gnss
