// Host-only view of the simulated low-power display driver: what tests and tools use to prepare
// the node and read back what the service wrote. See <platform/lpd_node.h> for the files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::lpd {

struct IoctlRecord {
    uint32_t nr;       // command number (101, 102, 202, 203, 204, 205)
    uint32_t request;  // the full request value
    int32_t result;    // what the call returned
    std::vector<uint8_t> record;  // the record as the driver saw it (after filling, for 205)
};

class Simulator {
public:
    // The node below `vendor_root` (the service's $VENDOR_ROOT).
    explicit Simulator(std::string vendor_root);

    // Fresh driver: zeroed memory, empty ioctl log, no read-back answer, no failures.
    void reset() const;
    std::vector<IoctlRecord> ioctls() const;
    std::vector<uint8_t> memory(uint64_t offset, uint64_t length) const;
    void set_readback(const std::vector<uint8_t>& record64) const;
    // `call` is "open", "mmap" or a command number as text; see <platform/lpd_node.h>.
    void fail(const std::string& call, int value) const;
    void clear_failures() const;

    std::string node_path() const;

private:
    std::string root_;
};

}  // namespace platform::lpd
