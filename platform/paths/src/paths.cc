/*
 * Puts $VENDOR_ROOT in front of absolute paths; the variable is read anew on each call, so a
 * change takes effect at once.
 */
#include <platform/paths.h>

#include <cstdlib>
#include <cstring>

namespace platform::paths {

std::string root() {
    const char* r = std::getenv("VENDOR_ROOT");
    return r ? std::string(r) : std::string();
}

std::string resolve(std::string_view device_path) {
    std::string r = root();
    // Only absolute device paths move; a relative path is already a host path.
    if (r.empty() || device_path.empty() || device_path.front() != '/') return std::string(device_path);
    while (!r.empty() && r.back() == '/') r.pop_back();
    // Root "/tmp/x/" with "/dev/a" gives "/tmp/x/dev/a"; a root of "/" shrinks to nothing and
    // leaves the path as it was.
    return r + std::string(device_path);
}

}  // namespace platform::paths

extern "C" int platform_path_resolve(const char* device_path, char* out, size_t out_size) {
    if (!device_path || !out || out_size == 0) return -1;
    std::string p = platform::paths::resolve(device_path);
    // A 10-character path needs an out_size of 11; on failure `out` is left untouched.
    if (p.size() + 1 > out_size) return -1;
    std::memcpy(out, p.c_str(), p.size() + 1);
    return static_cast<int>(p.size());
}
