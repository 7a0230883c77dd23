// Simulated GNSS chip nodes behind the device-node seam: the shared-memory chip driver and
// the SPI device. Each keeps simulated chip memory, answers its ioctls, records them in
// order, and serves its data stream through a socket pair whose other end (peer()) a test or
// a boot-loader simulator reads and writes.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <platform/gnss_devnode_sim.h>
#include <platform/gnss_sim_boot_commands.h>

namespace platform::gnss {

// The argument of the driver's load ioctls (0x4B01, 0xC00C4B15) and, as the simulator reads
// it, of the firmware read (0x4B04).
struct ChipImageRecord {
    uint32_t size;
    uint32_t address;
    uint8_t* data;
};

// A boot-loader command (0x4B03); the driver fills `result`.
struct ChipBlcRecord {
    uint16_t flags;
    uint16_t command;
    uint32_t value1;
    uint32_t value2;
    uint32_t result;
};

// Sparse chip memory: bytes never written read as 0.
class ChipMemory {
public:
    void write(uint32_t address, const uint8_t* data, size_t size);
    std::vector<uint8_t> read(uint32_t address, size_t size) const;
    uint32_t word(uint32_t address) const;
    void clear();
    bool empty() const { return pages_.empty(); }

private:
    static constexpr uint32_t kPage = 4096;
    std::map<uint32_t, std::vector<uint8_t>> pages_;
};

// Common part: claims a path, hands out socket-pair ends, records ioctls, lets a test set
// the answer of any ioctl.
class SimChipNode : public DeviceNode {
public:
    explicit SimChipNode(std::string path);
    ~SimChipNode() override;
    SimChipNode(const SimChipNode&) = delete;
    SimChipNode& operator=(const SimChipNode&) = delete;

    int open_node(int flags) override;
    int ioctl_node(int fd, unsigned long request, void* arg) override;
    void closed_node(int fd) override;

    // The node's end of the last descriptor opened, or -1.
    int peer() const;
    // Closes the node's end: the library sees a hang-up.
    void hang_up();
    std::vector<unsigned long> ioctls() const;
    void clear_ioctls();
    // The next ioctl `request` answers `result` (negative: -1 with errno -result), once.
    void script_ioctl(unsigned long request, int result);
    ChipMemory& memory() { return memory_; }
    // A write under the node's lock, for memory the library reads while the test writes.
    void write_memory(uint32_t address, const std::vector<uint8_t>& bytes);

protected:
    virtual int handle(unsigned long request, void* arg) = 0;
    mutable std::mutex mutex_;  // held while handle() runs
    ChipMemory memory_;

private:
    std::string path_;
    std::vector<unsigned long> ioctls_;
    std::map<unsigned long, int> scripted_;
    std::map<int, int> peers_;  // library descriptor -> node end
    int last_peer_ = -1;
};

class SimChipDriver : public SimChipNode {
public:
    explicit SimChipDriver(std::string path = "/dev/gnss_zeldrv");
    void set_boot_count(int count);
    int boot_count() const;
    void set_mem_size(int bytes);
    void set_fault(std::vector<uint8_t> fault);  // what 0x4B02 copies out (40 bytes at most)
    // Fault information of a chip type other than 3 and 4 (sim_chip_fault.cc): 0x4B02 copies
    // out at most the driver's 4 MiB buffer of it and answers its whole size.
    void set_fault_info(std::vector<uint8_t> info);
    // Fault data left in chip memory: the firmware information at 868 points at it (word 1
    // its address, word 2 its size) and 0x4B02 answers 0, as a driver that copied nothing.
    void place_fault_data(uint32_t address, const std::vector<uint8_t>& data);
    // Answers boot-loader commands; the default reads (5) and writes (6) chip words, latches
    // the RTC (35), reads its frequency (36) and answers 0 to every other command.
    void set_blc_handler(std::function<int(ChipBlcRecord*)> handler);
    void set_rtc(const SimRtc& rtc);
    int resets() const;     // reset assertions (0x4B00)
    int scandumps() const;  // scan dumps triggered (0x4B10)
    std::vector<ChipBlcRecord> blcs() const;
    std::vector<ChipImageRecord> loads() const;  // address and size of each load (data null)

protected:
    int handle(unsigned long request, void* arg) override;

private:
    int read_fault(void* arg);
    int boot_count_ = 1;
    int mem_size_ = 0x600000;
    std::vector<uint8_t> fault_;
    std::vector<uint8_t> fault_info_;
    bool has_fault_info_ = false;
    std::function<int(ChipBlcRecord*)> blc_handler_;
    SimRtc rtc_;
    int resets_ = 0;
    int scandumps_ = 0;
    std::vector<ChipBlcRecord> blcs_;
    std::vector<ChipImageRecord> loads_;
};

class SimSpiDevice : public SimChipNode {
public:
    explicit SimSpiDevice(std::string path = "/dev/gnss_spi");
    uint32_t hw_resets() const;
    uint32_t sw_resets() const;
    void set_status(uint32_t status);
    void set_ready_status(uint32_t status);
    int power_ons() const;

protected:
    int handle(unsigned long request, void* arg) override;

private:
    uint32_t hw_resets_ = 0, sw_resets_ = 0, status_ = 0, ready_ = 1;
    int power_ons_ = 0;
};

}  // namespace platform::gnss
