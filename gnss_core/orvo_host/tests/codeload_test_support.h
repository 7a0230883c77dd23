// Helpers of the code-load tests: the chip's serial port as a pty, the host configuration
// of a UART- or SPI-connected chip with its patch files, and the boot-loader simulator.
#pragma once

#include <stdint.h>

#include <string>
#include <thread>
#include <vector>

#include <platform/gnss_sim_chip.h>

#include "tests/gnss_test_support.h"
#include "tests/lal_test_support.h"

namespace gnss_test {

// The serial port of a UART-connected chip: a pty whose line is linked at `device_path`
// below the test's $VENDOR_ROOT, where the device-node seam finds it.
class PtyPort {
public:
    PtyPort(const VendorRoot& root, const std::string& device_path);
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;
    int master() const { return master_; }

private:
    int master_ = -1;
};

// Where the chips of these tests load: the configured patch, the chip configuration block
// and the entry address.
constexpr uint32_t kPatchAddress = 0x100;
constexpr uint32_t kChipcfgAddress = 0x40000;
constexpr uint32_t kEntryAddress = 0x4000;

// A 42-byte info record of an embedded patch: `text` padded with spaces.
std::string info_record(const std::string& text);

// `n` bytes of a pattern that does not repeat at short distances.
std::string test_pattern(size_t n);

// A chip of device type 14 on the UART "/dev/ttyGNSS1" (running at 115200) with one patch
// file holding `patch`.
void configure_uart_chip(const VendorRoot& root, const std::string& patch);
// The same chip on the SPI device "/dev/gnss_spi".
void configure_spi_chip(const VendorRoot& root, const std::string& patch);

// One end for a simulator that stays while the library closes and reopens a simulated node:
// a thread passes bytes between it and the node end of whatever descriptor the library opened
// last. Never destroyed in a test (the thread runs until the process ends).
class NodeRelay {
public:
    explicit NodeRelay(const platform::gnss::SimChipNode& node);
    int simulator_end() const { return ends_[0]; }

private:
    void run();
    const platform::gnss::SimChipNode& node_;
    int ends_[2] = {-1, -1};
    std::thread thread_;
};

// platform/gnss/bootloader_sim.py serving `fd` (a pty master or the SPI node's socket end)
// as the boot loader of a "uart" or "spi" link.
class BootLoaderSim : public SimProcess {
public:
    BootLoaderSim(int fd, const std::string& link, const std::vector<std::string>& args = {});
    // The boot loader's memory from `address`: what was loaded there, zeros elsewhere.
    std::string memory(uint32_t address, size_t n);
    // The ids of the boot-loader requests it received, in order.
    std::vector<int> requests() const;
};

}  // namespace gnss_test
