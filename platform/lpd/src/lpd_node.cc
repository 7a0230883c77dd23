/*
 * Routes device calls either to a simulated node or to the system, going by a process-wide set of
 * descriptors: lpd_open enters one, lpd_ioctl and lpd_mmap look it up, and lpd_close takes it out.
 * Injected failures and read-back answers are read from their files again at each call that needs
 * them, so a change there shows at the next call.
 */
#include <platform/lpd_node.h>
#include <platform/paths.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr unsigned kIoctlType = 'l';
constexpr unsigned kIocWrite = 1;
constexpr size_t kPageSize = 4096;

std::mutex g_mutex;
// Guarded by g_mutex. Membership goes by number alone, so a dup of a node descriptor is treated as
// a system one, and node descriptors must be closed through lpd_close.
std::set<int> g_node_fds;  // descriptors of the simulated node opened in this process

std::string node_file() { return platform::paths::resolve(LPD_NODE_PATH); }

bool is_node_fd(int fd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_node_fds.count(fd) != 0;
}

// The injected result for `call`, if the failure file names it.
bool injected_failure(const std::string& call, int* value) {
    std::ifstream in(node_file() + ".fail");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        int v = 0;
        // A line with no number after its name is skipped, and the first match wins: "205 -5"
        // makes command 205 return -5.
        if (words >> name >> v && name == call) {
            *value = v;
            return true;
        }
    }
    return false;
}

// Record sizes the driver accepts for each command; 0 for an unknown command.
size_t record_size(unsigned nr) {
    switch (nr) {
        case 101: case 102: case 202: return 2400;
        case 203: case 205: return 64;
        case 204: return 168;
        default: return 0;
    }
}

void append_log(unsigned nr, unsigned long request, int result, const void* record, size_t size) {
    // A 16-byte header of four host-order words, then the record: command 101 appends 16 + 2400 =
    // 2416 bytes.
    std::vector<uint8_t> entry(16 + size);
    uint32_t header[4] = {nr, static_cast<uint32_t>(request), static_cast<uint32_t>(result),
                          static_cast<uint32_t>(size)};
    memcpy(entry.data(), header, sizeof header);
    if (size) memcpy(entry.data() + 16, record, size);
    int fd = ::open((node_file() + ".ioctl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // One write per entry: appends from several processes stay whole.
    ssize_t ignored = ::write(fd, entry.data(), entry.size());
    (void)ignored;
    ::close(fd);
}

void fill_readback(void* record) {
    // Zeroed first, so a missing or short answer file leaves zeros in the rest of the record.
    memset(record, 0, 64);
    std::ifstream in(node_file() + ".readback", std::ios::binary);
    in.read(static_cast<char*>(record), 64);
}

int simulate_ioctl(unsigned long request, void* arg) {
    // Unpacks the Linux ioctl encoding: 0x40406CCD is command 205, type 'l', size 64, direction
    // write.
    const unsigned nr = request & 0xff;
    const unsigned type = (request >> 8) & 0xff;
    const size_t size = (request >> 16) & 0x3fff;
    const unsigned dir = (request >> 30) & 0x3;
    // The test for 0 matters: an unknown command that encodes size 0 would otherwise pass the size
    // comparison.
    if (type != kIoctlType || dir != kIocWrite || record_size(nr) == 0 || record_size(nr) != size) {
        errno = ENOTTY;
        return -1;
    }
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    int result = 0;
    if (injected_failure(std::to_string(nr), &result)) {
        append_log(nr, request, result, arg, size);
        errno = EIO;
        return result;
    }
    // Filled before logging, so the entry holds the answer; an injected failure above logs the
    // caller's record untouched.
    if (nr == 205) fill_readback(arg);
    append_log(nr, request, 0, arg, size);
    return 0;
}

}  // namespace

extern "C" int lpd_open(const char* path, int flags) {
    if (!path || strcmp(path, LPD_NODE_PATH) != 0) return ::open(platform::paths::resolve(path ? path : "").c_str(), flags);
    int err = 0;
    if (injected_failure("open", &err)) {
        errno = err > 0 ? err : ENODEV;
        return -1;
    }
    const std::string file = node_file();
    std::string dir = file.substr(0, file.rfind('/'));
    ::mkdir(dir.c_str(), 0700);
    // The caller's flags are not used for the node: it is opened read-write, which a shared
    // writable mapping needs.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st;
    // Only ever grown, so reopening keeps what was written; touching a mapped page past the file's
    // end would raise SIGBUS.
    if (fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) < LPD_MEMORY_SIZE &&
        ftruncate(fd, LPD_MEMORY_SIZE) != 0) {
        ::close(fd);
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_node_fds.insert(fd);
    return fd;
}

extern "C" int lpd_ioctl(int fd, unsigned long request, void* arg) {
    if (!is_node_fd(fd)) return ::ioctl(fd, request, arg);
    return simulate_ioctl(request, arg);
}

extern "C" void* lpd_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    if (is_node_fd(fd)) {
        int err = 0;
        if (injected_failure("mmap", &err)) {
            errno = err > 0 ? err : ENOMEM;
            return MAP_FAILED;
        }
        // The driver maps whole pages of its memory and nothing beyond it.
        if (offset < 0 || offset % kPageSize != 0 || length == 0 ||
            static_cast<uint64_t>(offset) + length > LPD_MEMORY_SIZE) {
            errno = EINVAL;
            return MAP_FAILED;
        }
    }
    return ::mmap(addr, length, prot, flags, fd, offset);
}

extern "C" int lpd_munmap(void* addr, size_t length) { return ::munmap(addr, length); }

extern "C" int lpd_close(int fd) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Erased before closing: once closed, the number may be handed to another thread's open,
        // whose new entry a late erase would remove.
        g_node_fds.erase(fd);
    }
    return ::close(fd);
}
