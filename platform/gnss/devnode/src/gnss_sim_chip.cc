/*
 * Simulates two chip devices on top of sparse paged memory and a common node class. Each open
 * creates a socket pair: the library gets one end and the node keeps the other for the test. An
 * ioctl enters through ioctl_node, which locks mutex_, records the request, and either uses up a
 * scripted answer or calls the device's handle(). Code under handle() therefore already holds the
 * non-recursive mutex and must use the fields directly, since the public accessors lock it again
 * and would deadlock.
 */
#include <platform/gnss_sim_chip.h>

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace platform::gnss {

void ChipMemory::write(uint32_t address, const uint8_t* data, size_t size) {
    // Each turn copies up to the next page boundary: 10 bytes at address 4090 put 6 at offset 4090
    // of page 0, then 4 at offset 0 of page 4096.
    for (size_t i = 0; i < size;) {
        const uint64_t at = static_cast<uint64_t>(address) + i;
        const uint32_t page = static_cast<uint32_t>(at / kPage) * kPage;
        const size_t offset = static_cast<size_t>(at - page);
        const size_t n = std::min(size - i, static_cast<size_t>(kPage) - offset);
        auto& bytes = pages_[page];
        // The lookup above creates an empty vector on first touch; filling it to a whole page
        // keeps the copy in bounds and makes the neighbouring bytes read as 0.
        if (bytes.empty()) bytes.assign(kPage, 0);
        memcpy(bytes.data() + offset, data + i, n);
        i += n;
    }
}

std::vector<uint8_t> ChipMemory::read(uint32_t address, size_t size) const {
    std::vector<uint8_t> out(size, 0);
    for (size_t i = 0; i < size;) {
        const uint64_t at = static_cast<uint64_t>(address) + i;
        const uint32_t page = static_cast<uint32_t>(at / kPage) * kPage;
        const size_t offset = static_cast<size_t>(at - page);
        const size_t n = std::min(size - i, static_cast<size_t>(kPage) - offset);
        // find() does not create pages, so reading leaves empty() unchanged, and a gap keeps the
        // zeros `out` started with.
        auto it = pages_.find(page);
        if (it != pages_.end()) memcpy(out.data() + i, it->second.data() + offset, n);
        i += n;
    }
    return out;
}

uint32_t ChipMemory::word(uint32_t address) const {
    const std::vector<uint8_t> b = read(address, 4);
    // Little-endian: bytes 78 56 34 12 (hex) at rising addresses give 0x12345678.
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

void ChipMemory::clear() { pages_.clear(); }

SimChipNode::SimChipNode(std::string path) : path_(std::move(path)) { claim_node(path_, this); }

SimChipNode::~SimChipNode() {
    // The path is released first, so no new open finds this node while its socket ends are being
    // closed.
    release_node(path_);
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [fd, peer] : peers_)
        if (peer >= 0) close(peer);
}

int SimChipNode::open_node(int) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    // Large buffers, so a whole image written by the library fits before the peer reads.
    const int size = 1 << 20;
    for (int fd : pair) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Keyed by the library's descriptor, so several opens can coexist and closed_node can find the
    // matching end; peer() reports just the newest.
    peers_[pair[0]] = pair[1];
    last_peer_ = pair[1];
    return pair[0];
}

int SimChipNode::ioctl_node(int, unsigned long request, void* arg) {
    std::lock_guard<std::mutex> lock(mutex_);
    ioctls_.push_back(request);
    auto it = scripted_.find(request);
    // A scripted answer skips handle(), so the request is recorded but changes no state: a
    // scripted 0x4B00 does not raise resets().
    if (it != scripted_.end()) {
        const int result = it->second;
        scripted_.erase(it);
        // A script of -EIO comes back as -1 with errno set to EIO, as a failing system ioctl
        // would.
        if (result < 0) {
            errno = -result;
            return -1;
        }
        return result;
    }
    return handle(request, arg);
}

void SimChipNode::closed_node(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = peers_.find(fd);
    if (it == peers_.end()) return;
    if (it->second >= 0) close(it->second);
    // Stops peer() from handing out a closed number. It does not fall back to an older descriptor
    // that is still open.
    if (last_peer_ == it->second) last_peer_ = -1;
    peers_.erase(it);
}

int SimChipNode::peer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_peer_;
}

void SimChipNode::hang_up() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [fd, peer] : peers_)
        if (peer >= 0) {
            close(peer);
            // The entry stays, marked -1, so closed_node and the destructor do not close the
            // number again after the system may have given it to something else.
            peer = -1;
        }
    last_peer_ = -1;
}

std::vector<unsigned long> SimChipNode::ioctls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ioctls_;
}

void SimChipNode::clear_ioctls() {
    std::lock_guard<std::mutex> lock(mutex_);
    ioctls_.clear();
}

void SimChipNode::script_ioctl(unsigned long request, int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    // One answer is held per request: scripting the same request twice before it is used keeps the
    // later result.
    scripted_[request] = result;
}

void SimChipNode::write_memory(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    memory_.write(address, bytes.data(), bytes.size());
}

SimChipDriver::SimChipDriver(std::string path) : SimChipNode(std::move(path)) {}

void SimChipDriver::set_boot_count(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    boot_count_ = count;
}
int SimChipDriver::boot_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boot_count_;
}
void SimChipDriver::set_mem_size(int bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    mem_size_ = bytes;
}
void SimChipDriver::set_fault(std::vector<uint8_t> fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = std::move(fault);
    // A longer record is cut when it is set, so fault_ holds 40 bytes at most.
    if (fault_.size() > 40) fault_.resize(40);
}
void SimChipDriver::set_blc_handler(std::function<int(ChipBlcRecord*)> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    blc_handler_ = std::move(handler);
}
std::vector<ChipBlcRecord> SimChipDriver::blcs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blcs_;
}
void SimChipDriver::set_rtc(const SimRtc& rtc) {
    std::lock_guard<std::mutex> lock(mutex_);
    rtc_ = rtc;
}
int SimChipDriver::resets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resets_;
}
int SimChipDriver::scandumps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return scandumps_;
}
std::vector<ChipImageRecord> SimChipDriver::loads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loads_;
}

// Called with mutex_ held by ioctl_node. Failures follow the system convention of -1 with errno
// set.
int SimChipDriver::handle(unsigned long request, void* arg) {
    switch (request) {
        case 0x4B00: resets_++; return 0;
        case 0x4B10: scandumps_++; return 0;
        case 0x4B08: case 0x4B13: case 0x4B05: return 0;
        case 0x4B07: return arg ? 0 : (errno = EFAULT, -1);
        // Raises the count that 0x4B12 reports, so from the default of 1 the next query answers 2.
        case 0x4B14: boot_count_++; return 0;
        case 0x4B11: return mem_size_;
        case 0x4B12: return boot_count_;
        case 0x4B01:
        case 0xC00C4B15: {
            auto* image = static_cast<ChipImageRecord*>(arg);
            // Null data is accepted with size 0: nothing reaches memory, yet the load is still
            // recorded.
            if (!image || (image->size && !image->data)) return errno = EFAULT, -1;
            memory_.write(image->address, image->data, image->size);
            // The caller's buffer is only borrowed for this call, so the record keeps size and
            // address and no pointer that could dangle.
            loads_.push_back(ChipImageRecord{image->size, image->address, nullptr});
            return 0;
        }
        case 0x4B04: {
            auto* image = static_cast<ChipImageRecord*>(arg);
            if (!image || (image->size && !image->data)) return errno = EFAULT, -1;
            const std::vector<uint8_t> bytes = memory_.read(image->address, image->size);
            // With size 0 the caller's data may be null, and memcpy must not be given a null
            // pointer even for no bytes.
            if (!bytes.empty()) memcpy(image->data, bytes.data(), bytes.size());
            return 0;
        }
        case 0x4B02: return read_fault(arg);
        case 0x4B03: {
            auto* blc = static_cast<ChipBlcRecord*>(arg);
            if (!blc) return errno = EFAULT, -1;
            int result = 0;
            if (blc_handler_) {
                // The handler runs under mutex_, so it must not call this driver's locking
                // methods, such as blcs() or set_rtc(). It fills blc->result itself; its return
                // value becomes the ioctl's.
                result = blc_handler_(blc);
            } else {
                // These accessors go straight to memory_ because the lock is already held. The
                // store splits the value low byte first, matching how word() reads it.
                const SimWordMemory words = {[this](uint32_t a) { return memory_.word(a); },
                                             [this](uint32_t a, uint32_t v) {
                                                 const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                                                       static_cast<uint8_t>(v >> 16),
                                                                       static_cast<uint8_t>(v >> 24)};
                                                 memory_.write(a, b, 4);
                                             }};
                sim_boot_command(blc->command, blc->value1, blc->value2, rtc_, words, &blc->result);
            }
            // Copied after the command has run, so blcs() shows the result along with the request.
            blcs_.push_back(*blc);
            return result;
        }
        default: errno = ENOTTY; return -1;
    }
}

SimSpiDevice::SimSpiDevice(std::string path) : SimChipNode(std::move(path)) {}

uint32_t SimSpiDevice::hw_resets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hw_resets_;
}
uint32_t SimSpiDevice::sw_resets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sw_resets_;
}
void SimSpiDevice::set_status(uint32_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
}
void SimSpiDevice::set_ready_status(uint32_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_ = status;
}
int SimSpiDevice::power_ons() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return power_ons_;
}

// The request numbers overlap with SimChipDriver's but mean other things: 0x4B01 counts a hardware
// reset here and loads an image there.
int SimSpiDevice::handle(unsigned long request, void* arg) {
    uint32_t* out = static_cast<uint32_t*>(arg);
    switch (request) {
        case 0x4B00: power_ons_++; return 0;
        case 0x4B01: hw_resets_++; return 0;
        case 0x4B02: sw_resets_++; return 0;
        case 0x4B03: return 0;
        case 0x80044B04: case 0x80044B05: case 0x80044B06: case 0x80044B07:
            // Only these four queries write through the argument; the counting requests above
            // ignore it and accept null.
            if (!out) return errno = EFAULT, -1;
            *out = request == 0x80044B04 ? hw_resets_ : request == 0x80044B05 ? sw_resets_
                 : request == 0x80044B06 ? ready_ : status_;
            return 0;
        default: errno = ENOTTY; return -1;
    }
}

}  // namespace platform::gnss
