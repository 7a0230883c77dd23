// Simulators behind the device-node seam (gnss_devnode.h), for tests and host runs.
//
// A simulator claims a device path ("/dev/modem_boot0"). Each open of that path asks it for
// a descriptor (normally one end of a socket pair it serves); the seam remembers which node
// the descriptor belongs to and sends its ioctls and its close to the simulator. Failures
// are injected per call kind and device path, for a number of calls.
#pragma once

#include <string>

namespace platform::gnss {

class DeviceNode {
public:
    virtual ~DeviceNode() = default;
    // A new descriptor for the library (flags as given to open), or -1 with errno set.
    virtual int open_node(int flags) = 0;
    // Result of the ioctl, or -1 with errno set.
    virtual int ioctl_node(int fd, unsigned long request, void* arg) = 0;
    // The library closed `fd` (called before the descriptor is closed).
    virtual void closed_node(int /*fd*/) {}
};

// Claims `device_path` for `node` (which must outlive the claim); a second claim replaces it.
void claim_node(const std::string& device_path, DeviceNode* node);
// Gives up a claim; descriptors already open stay the node's until they are closed.
void release_node(const std::string& device_path);

// Serial ports are pty pairs; a pty has no modem lines, so the seam keeps them for the
// descriptors opened on `device_path`: TIOCMGET, TIOCMSET, TIOCMBIS and TIOCMBIC on those act
// on the bits below, which tests read and drive (CTS, for example) directly.
void simulate_modem_lines(const std::string& device_path);
int modem_lines(const std::string& device_path);
void set_modem_lines(const std::string& device_path, int bits);

enum class DevCall { kOpen, kRead, kWrite, kIoctl, kPoll };
// The next `count` calls of `call` on `device_path` (or on any path when it is empty) fail
// with `error` (errno); count -1: until cleared.
void fail_calls(DevCall call, const std::string& device_path, int error, int count = 1);
void clear_failures();

}  // namespace platform::gnss
