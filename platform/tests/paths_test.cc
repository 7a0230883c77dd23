/*
 * Checks that absolute device paths are placed under the directory in VENDOR_ROOT, by the C++ call
 * and by the C call that fills a caller's buffer.
 */
#include <gtest/gtest.h>
#include <platform/paths.h>

#include <cstdlib>

namespace {

TEST(Paths, ResolveBelowVendorRoot) {
    struct Case { const char* root; const char* in; const char* out; };
    const Case cases[] = {
        {nullptr, "/dev/morvik_lpd", "/dev/morvik_lpd"},
        {"", "/vendor/etc/x", "/vendor/etc/x"},
        {"/tmp/r", "/vendor/etc/x", "/tmp/r/vendor/etc/x"},
        {"/tmp/r/", "/data/vendor/gps", "/tmp/r/data/vendor/gps"},
        {"/tmp/r", "relative/file", "relative/file"},
    };
    for (const auto& c : cases) {
        // A null root stands for an unset variable, a separate case from one that is set but
        // empty.
        if (c.root) setenv("VENDOR_ROOT", c.root, 1); else unsetenv("VENDOR_ROOT");
        EXPECT_EQ(platform::paths::resolve(c.in), c.out) << c.in;
    }
    unsetenv("VENDOR_ROOT");
}

TEST(Paths, CFormRefusesShortBuffers) {
    setenv("VENDOR_ROOT", "/tmp/r", 1);
    char buf[32];
    EXPECT_EQ(platform_path_resolve("/sys/x", buf, sizeof buf), 12);
    EXPECT_STREQ(buf, "/tmp/r/sys/x");
    // The result has 12 characters and needs a thirteenth byte for its terminator, so 12 bytes are
    // refused.
    char tiny[12];
    EXPECT_EQ(platform_path_resolve("/sys/x", tiny, sizeof tiny), -1);
    EXPECT_EQ(platform_path_resolve(nullptr, buf, sizeof buf), -1);
    unsetenv("VENDOR_ROOT");
}

}  // namespace
