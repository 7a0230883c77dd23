/*
 * Routes device calls either to a simulated node claimed for the path or to the system, with
 * injected failures able to pre-empt both. gnss_dev_open makes the choice once and records path
 * and node under the new descriptor; later calls look that record up, so claiming or releasing a
 * path afterwards does not redirect a descriptor already open. The tables share g_mutex, which is
 * dropped before a node's method or a system call runs, so a blocking read or a node taking its
 * own lock cannot stall other callers.
 */
#include <platform/gnss_devnode.h>
#include <platform/gnss_devnode_sim.h>
#include <platform/paths.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform::gnss {
namespace {

struct Failure {
    DevCall call;
    std::string path;  // empty: any path
    int error;
    int count;  // -1: until cleared
};

struct OpenNode {
    std::string path;
    DeviceNode* node;  // null: a system file
};

std::mutex g_mutex;
std::map<std::string, DeviceNode*> g_claims;
std::map<int, OpenNode> g_open;  // descriptors opened through the seam
std::vector<Failure> g_failures;
std::map<std::string, int> g_modem_lines;  // simulated modem lines by serial device path

// The simulated modem-line ioctls; false when `request` is not one of them.
bool modem_line_ioctl(const std::string& path, unsigned long request, void* arg, int* result) {
    // A path without registered lines also returns false, which sends the request on to the real
    // ioctl.
    if (request != TIOCMGET && request != TIOCMSET && request != TIOCMBIS && request != TIOCMBIC) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_modem_lines.find(path);
    if (it == g_modem_lines.end()) return false;
    int* bits = static_cast<int*>(arg);
    if (!bits) {
        errno = EFAULT;
        *result = -1;
        return true;
    }
    // TIOCMBIS and TIOCMBIC change only the bits given: with 0x6 stored, clearing 0x2 leaves 0x4,
    // while TIOCMSET with 0x2 replaces the lot.
    if (request == TIOCMGET) *bits = it->second;
    else if (request == TIOCMSET) it->second = *bits;
    else if (request == TIOCMBIS) it->second |= *bits;
    else it->second &= ~*bits;
    *result = 0;
    return true;
}

// True (errno set) when an injected failure applies to this call; consumes one use of it.
bool take_failure(DevCall call, const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The oldest matching entry wins, so overlapping failures are used up in the order they were
    // added.
    for (size_t i = 0; i < g_failures.size(); i++) {
        Failure& f = g_failures[i];
        if (f.call != call || (!f.path.empty() && f.path != path)) continue;
        errno = f.error;
        // A count of 2 fails two calls and the second erases the entry; -1 is not above 0, so it
        // stays until clear_failures.
        if (f.count > 0 && --f.count == 0) g_failures.erase(g_failures.begin() + static_cast<long>(i));
        return true;
    }
    return false;
}

// Returns a copy, usable after the lock is gone. A descriptor not opened here gives an empty path
// and a null node, so only failures for any path match it and the system handles it.
OpenNode lookup(int fd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_open.find(fd);
    return it == g_open.end() ? OpenNode{std::string(), nullptr} : it->second;
}

}  // namespace

void claim_node(const std::string& device_path, DeviceNode* node) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The pointer is borrowed and also copied into g_open on each open, so the node must outlive
    // its descriptors. A second claim of a path replaces the first.
    g_claims[device_path] = node;
}

void release_node(const std::string& device_path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_claims.erase(device_path);
}

void simulate_modem_lines(const std::string& device_path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // emplace leaves the bits alone when the path is already registered, while set_modem_lines
    // overwrites them.
    g_modem_lines.emplace(device_path, 0);
}

int modem_lines(const std::string& device_path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_modem_lines.find(device_path);
    return it == g_modem_lines.end() ? 0 : it->second;
}

void set_modem_lines(const std::string& device_path, int bits) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_modem_lines[device_path] = bits;
}

void fail_calls(DevCall call, const std::string& device_path, int error, int count) {
    // A stored 0 would behave like -1, because take_failure only counts down values above 0.
    if (count == 0) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failures.push_back(Failure{call, device_path, error, count});
}

void clear_failures() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failures.clear();
}

}  // namespace platform::gnss

using platform::gnss::DevCall;
using platform::gnss::DeviceNode;

extern "C" {

int gnss_dev_open(const char* path, int flags) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    const std::string device_path(path);
    if (platform::gnss::take_failure(DevCall::kOpen, device_path)) return -1;
    DeviceNode* node = nullptr;
    {
        std::lock_guard<std::mutex> lock(platform::gnss::g_mutex);
        auto it = platform::gnss::g_claims.find(device_path);
        if (it != platform::gnss::g_claims.end()) node = it->second;
    }
    // open_node runs without g_mutex. Only system files go through path resolution, and they get
    // O_CLOEXEC whatever the caller passed.
    const int fd = node ? node->open_node(flags) : open(platform::paths::resolve(device_path).c_str(), flags | O_CLOEXEC);
    if (fd < 0) return -1;
    std::lock_guard<std::mutex> lock(platform::gnss::g_mutex);
    platform::gnss::g_open[fd] = platform::gnss::OpenNode{device_path, node};
    return fd;
}

ssize_t gnss_dev_read(int fd, void* buffer, size_t size) {
    if (platform::gnss::take_failure(DevCall::kRead, platform::gnss::lookup(fd).path)) return -1;
    return read(fd, buffer, size);
}

ssize_t gnss_dev_write(int fd, const void* data, size_t size) {
    if (platform::gnss::take_failure(DevCall::kWrite, platform::gnss::lookup(fd).path)) return -1;
    // A simulated node is a socket: a peer that went away must not raise SIGPIPE.
    if (platform::gnss::lookup(fd).node) return send(fd, data, size, MSG_NOSIGNAL);
    return write(fd, data, size);
}

int gnss_dev_poll(struct pollfd* fds, nfds_t count, int timeout_ms) {
    for (nfds_t i = 0; i < count; i++) {
        // One matching descriptor fails the whole poll before any waiting, and uses up one count
        // of the failure.
        if (platform::gnss::take_failure(DevCall::kPoll, platform::gnss::lookup(fds[i].fd).path)) return -1;
    }
    return poll(fds, count, timeout_ms);
}

int gnss_dev_ioctl(int fd, unsigned long request, void* arg) {
    const platform::gnss::OpenNode open_node = platform::gnss::lookup(fd);
    if (platform::gnss::take_failure(DevCall::kIoctl, open_node.path)) return -1;
    if (open_node.node) return open_node.node->ioctl_node(fd, request, arg);
    int result = 0;
    // Reached only for system files, so a serial port opened for real can still have simulated
    // modem lines.
    if (platform::gnss::modem_line_ioctl(open_node.path, request, arg, &result)) return result;
    return ioctl(fd, request, arg);
}

int gnss_dev_close(int fd) {
    platform::gnss::OpenNode open_node;
    {
        std::lock_guard<std::mutex> lock(platform::gnss::g_mutex);
        auto it = platform::gnss::g_open.find(fd);
        if (it != platform::gnss::g_open.end()) {
            open_node = it->second;
            // The entry goes, and the node is told, while the number is still open. After close()
            // another thread's open could get the same number, and its new record would be the one
            // erased.
            platform::gnss::g_open.erase(it);
        }
    }
    if (open_node.node) open_node.node->closed_node(fd);
    return close(fd);
}

}  // extern "C"
