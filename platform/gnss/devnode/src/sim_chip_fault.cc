// The simulated chip driver's fault read: the 40-byte answer of chip types 3 and 4, or fault
// information of any size (copied into the driver's 4 MiB buffer), or fault data the
// firmware information in chip memory points at.
#include <platform/gnss_sim_chip.h>

#include <errno.h>
#include <string.h>

#include <algorithm>

namespace platform::gnss {
namespace {

constexpr size_t kSmallFault = 40;
constexpr size_t kDriverBuffer = 0x400000;
constexpr uint32_t kFirmwareInfoAddress = 868;

}  // namespace

void SimChipDriver::set_fault_info(std::vector<uint8_t> info) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_info_ = std::move(info);
    has_fault_info_ = true;
}

void SimChipDriver::place_fault_data(uint32_t address, const std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t size = static_cast<uint32_t>(data.size());
    const uint32_t info[5] = {0, address, size, 0, 0};
    memory_.write(kFirmwareInfoAddress, reinterpret_cast<const uint8_t*>(info), sizeof info);
    memory_.write(address, data.data(), data.size());
    fault_info_.clear();
    has_fault_info_ = true;
}

int SimChipDriver::read_fault(void* arg) {
    if (!arg) return errno = EFAULT, -1;
    if (has_fault_info_) {
        if (!fault_info_.empty()) memcpy(arg, fault_info_.data(), std::min(fault_info_.size(), kDriverBuffer));
        return static_cast<int>(fault_info_.size());
    }
    memset(arg, 0, kSmallFault);
    if (!fault_.empty()) memcpy(arg, fault_.data(), fault_.size());
    return 0;
}

}  // namespace platform::gnss
