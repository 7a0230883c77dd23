// A simulated modem (CP) behind the device-node seam, for the shared-memory IPC tests.
//
// It claims three nodes: the IPC node (SIT messages, one per packet: a SOCK_SEQPACKET pair,
// so a test decides how a response is split), the shared-memory data node (a byte stream
// whose other end the test or a simulated chip reads) and the modem boot node (its state
// ioctl, hang-up on a crash). It keeps CP memory and the shared-memory window, answers every
// SIT request, and can notify faults, answer late, answer wrongly and crash.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <platform/gnss_devnode_sim.h>

namespace platform::gnss {

// Kernel interface of the IPC node.
constexpr unsigned long kIoctlLoadImage = 0x400C6F41;  // copy an image into the window
constexpr unsigned long kIoctlReadImage = 0x800C6F42;  // copy out of the window
constexpr unsigned long kIoctlModemState = 0x6F27;     // boot node: the modem state
struct ShmIoctlRecord {
    uint32_t size;
    uint32_t offset;  // 0 for a load
    uint8_t* data;
};
constexpr uint32_t kShmWindowSize = 0x600000;  // offsets 0 to 0x5FFFFF
constexpr uint32_t kCpMemorySize = 0x800000;

// Modem states of the boot node.
enum ModemState : int { kOffline = 0, kCrashReset = 1, kCrashExit = 2, kBooting = 3, kOnline = 4 };

class SimModem {
public:
    struct Paths {
        std::string ipc = "/dev/gnss_ipc";
        std::string data = "/dev/gnss_shmipc";
        std::string boot = "/dev/modem_boot0";  // empty: no boot node
    };
    SimModem();
    explicit SimModem(const Paths& paths);
    ~SimModem();
    SimModem(const SimModem&) = delete;
    SimModem& operator=(const SimModem&) = delete;

    void set_boot_count(uint32_t count);
    uint32_t boot_count() const;
    void set_rtc(uint32_t rtc);
    void set_rtc_frequency(float hz);  // boot command 36 answers its bits
    void write_cp_memory(uint32_t address, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> cp_memory(uint32_t address, uint32_t length) const;

    // The answer to the next request: these packets in order (an empty list: no answer),
    // each written after `delay_ms`. Scripts are used one request each, in order.
    void script_reply(std::vector<std::vector<uint8_t>> packets, int delay_ms = 0);
    // An unasked message (a fault notification of `fault_size`, or any bytes).
    void notify_fault(int32_t fault_size);
    void send_unasked(const std::vector<uint8_t>& packet);

    // The boot node: crash() sets STATE_CRASH_RESET and hangs the node up; recover() brings
    // the modem back online and clears the hang-up on the descriptors already open.
    void crash();
    void recover();
    void set_state(int state);
    // Hangs the IPC node up (the modem side closes it), as a CP that went away.
    void hang_up_ipc();

    std::vector<std::vector<uint8_t>> requests() const;  // SIT requests, in arrival order
    bool wait_requests(size_t count, int timeout_ms = 5000) const;
    std::vector<unsigned long> ioctls() const;
    // The modem's end of the data node (the last one opened), or -1.
    int data_peer() const;

private:
    class Node;
    friend class Node;
    int open_ipc(int flags);
    int open_stream(int flags, bool boot);
    int ioctl(int fd, unsigned long request, void* arg, bool boot);
    void serve();
    void handle(int fd, const uint8_t* request, size_t length);
    std::vector<uint8_t> answer(const uint8_t* request, size_t length);
    void write_packet(int fd, const std::vector<uint8_t>& packet);

    Paths paths_;
    std::unique_ptr<Node> ipc_node_, data_node_, boot_node_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<uint8_t> cp_memory_;
    std::vector<uint8_t> window_;
    uint32_t boot_count_ = 1;
    uint32_t rtc_ = 0x12345678;
    float rtc_frequency_ = 32768.0f;
    int state_ = kOnline;
    struct Script {
        std::vector<std::vector<uint8_t>> packets;
        int delay_ms;
    };
    std::deque<Script> scripts_;
    std::vector<std::vector<uint8_t>> requests_;
    std::vector<unsigned long> ioctls_;
    std::vector<int> ipc_peers_;   // modem ends of the IPC node
    int data_peer_ = -1;
    std::vector<int> boot_peers_;  // modem ends of the boot node, by library descriptor below
    std::vector<int> boot_fds_;    // library ends of the boot node
    int wake_[2] = {-1, -1};
    bool stop_ = false;
    std::thread server_;
};

}  // namespace platform::gnss
