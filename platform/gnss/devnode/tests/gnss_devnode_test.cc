// The device-node seam: system paths pass through below $VENDOR_ROOT, simulated nodes are
// real descriptors whose ioctls reach the simulator, and injected failures hit only the call
// and path they name, as often as asked.
#include <platform/gnss_devnode.h>
#include <platform/gnss_devnode_sim.h>
#include <platform/gnss_sim_modem.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace platform::gnss {
namespace {

class DevnodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so the template has to be a writable
        // array.
        char tmpl[] = "/tmp/gnss_devnode_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("VENDOR_ROOT", root_.c_str(), 1);
        // O_CREAT makes a file but not its directory, so dev has to exist before a test creates
        // /dev/plain.
        mkdir((root_ + "/dev").c_str(), 0700);
    }
    void TearDown() override {
        // Clears armed failures so that they can't reach the next test.
        clear_failures();
        (void)!system(("rm -rf " + root_).c_str());
        unsetenv("VENDOR_ROOT");
    }
    std::string root_;
};

TEST_F(DevnodeTest, SystemPathsResolveBelowTheVendorRoot) {
    const int fd = gnss_dev_open("/dev/plain", O_RDWR | O_CREAT);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(gnss_dev_write(fd, "abc", 3), 3);
    gnss_dev_close(fd);
    // Plain stat on the full path goes around the seam, showing where the file really landed.
    struct stat st = {};
    ASSERT_EQ(stat((root_ + "/dev/plain").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3);
}

TEST_F(DevnodeTest, InjectedFailuresHitTheNamedCallAndPathForTheirCount) {
    SimModem modem;
    fail_calls(DevCall::kOpen, "/dev/modem_boot0", ENOENT, 1);
    EXPECT_EQ(gnss_dev_open("/dev/modem_boot0", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    const int boot = gnss_dev_open("/dev/modem_boot0", O_RDONLY);  // the count is used up
    ASSERT_GE(boot, 0);
    const int data = gnss_dev_open("/dev/gnss_shmipc", O_RDWR);
    ASSERT_GE(data, 0);

    // With a count of 2 the first two writes fail and the third goes through. The peer then reads
    // 'y' first, so neither failed "x" was delivered.
    fail_calls(DevCall::kWrite, "/dev/gnss_shmipc", EIO, 2);
    EXPECT_EQ(gnss_dev_write(data, "x", 1), -1);
    EXPECT_EQ(gnss_dev_write(data, "x", 1), -1);
    EXPECT_EQ(gnss_dev_write(data, "y", 1), 1);
    char c = 0;
    EXPECT_EQ(read(modem.data_peer(), &c, 1), 1);
    EXPECT_EQ(c, 'y');

    // A count of -1 keeps failing until clear_failures; a descriptor opened earlier is still
    // matched by its path.
    fail_calls(DevCall::kIoctl, "/dev/modem_boot0", EPERM, -1);
    EXPECT_EQ(gnss_dev_ioctl(boot, kIoctlModemState, nullptr), -1);
    EXPECT_EQ(gnss_dev_ioctl(boot, kIoctlModemState, nullptr), -1);
    clear_failures();
    EXPECT_EQ(gnss_dev_ioctl(boot, kIoctlModemState, nullptr), kOnline);
    gnss_dev_close(boot);
    gnss_dev_close(data);
}

TEST_F(DevnodeTest, CrashHangsTheBootNodeUpUntilTheModemRecovers) {
    SimModem modem;
    const int boot = gnss_dev_open("/dev/modem_boot0", O_RDONLY);
    ASSERT_GE(boot, 0);
    // No events are requested because poll reports POLLHUP regardless of the mask.
    pollfd p = {boot, 0, 0};
    EXPECT_EQ(gnss_dev_poll(&p, 1, 0), 0);
    modem.crash();
    EXPECT_EQ(gnss_dev_poll(&p, 1, 1000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    EXPECT_EQ(gnss_dev_ioctl(boot, kIoctlModemState, nullptr), kCrashReset);
    modem.recover();
    p.revents = 0;
    // The same descriptor loses its hang-up after recovery, without being reopened.
    EXPECT_EQ(gnss_dev_poll(&p, 1, 0), 0);
    EXPECT_EQ(gnss_dev_ioctl(boot, kIoctlModemState, nullptr), kOnline);
    gnss_dev_close(boot);
}

}  // namespace
}  // namespace platform::gnss
