// Device paths on the host: "/vendor/...", "/data/...", "/dev/...", "/sys/..." resolve below
// $VENDOR_ROOT when it is set, so a test or the host device runs in a folder of its own.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
#include <string>
#include <string_view>

namespace platform::paths {

// The host path of a device path; unchanged when $VENDOR_ROOT is unset or empty.
std::string resolve(std::string_view device_path);
// $VENDOR_ROOT, or "" when unset.
std::string root();

}  // namespace platform::paths

extern "C" {
#endif

// C form for C-style modules: writes the host path with its NUL into `out`; returns its length,
// or -1 when it does not fit.
int platform_path_resolve(const char* device_path, char* out, size_t out_size);

#ifdef __cplusplus
}
#endif
