// Device control on the real line transports: GPIO value files and the modem lines of a
// control UART (a pty whose DTR, RTS and CTS the seam simulates). The same scenario runs on
// both: each line reads back its own value, host-wake is read from the chip, the wake-signal
// handshake wakes a responsive chip and drops chip-wake after the hold time, and a chip
// that never answers ends in the device error after three attempts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <platform/gnss_devnode.h>
#include <platform/gnss_devnode_sim.h>

#include "config/lal_config.h"
#include "lal/lal_devctl.h"
#include "lal/lal_router.h"
#include "lal/lal_state.h"
#include "lal/lal_timer.h"
#include "tests/gnss_test_support.h"
#include "tests/lal_test_support.h"
#include "tests/xport_test_support.h"
#include "util/log/lal_log.h"
#include "util/time_util.h"

namespace gnss_test {
namespace {

namespace sim = platform::gnss;

constexpr char kControlUart[] = "/dev/ttyGNSSCTL";
const char* const kGpioFiles[3] = {"/sys/class/gpio/gpio21/value", "/sys/class/gpio/gpio22/value",
                                   "/sys/class/gpio/gpio23/value"};

// The chip's side of the lines: the level on an output line, and driving host-wake.
struct ChipSide {
    std::function<bool(int line)> level;
    std::function<void(bool high)> set_hostwake;
};

// Reset is inverted on the wire in both cases; chip-wake and host-wake are not.
ChipSide gpio_control(const VendorRoot& root, lal_port_config_t* port) {
    for (const char* f : kGpioFiles) root.write(f, "0");
    port->type = LAL_PORT_GPIO;
    port->port.gpio.reset = {kGpioFiles[0], 1};
    port->port.gpio.chip_wake = {kGpioFiles[1], 0};
    port->port.gpio.host_wake = {kGpioFiles[2], 0};
    const std::string files[3] = {root.host(kGpioFiles[0]), root.host(kGpioFiles[1]), root.host(kGpioFiles[2])};
    return {[files](int line) {
                char c = 0;
                const int fd = open(files[line].c_str(), O_RDONLY | O_CLOEXEC);
                const bool ok = fd >= 0 && pread(fd, &c, 1, 0) == 1;
                if (fd >= 0) close(fd);
                return ok && c == '1';
            },
            [files](bool high) {
                // Written in place, as a sysfs value changes: a reader never sees an empty file.
                const int fd = open(files[LAL_LINE_HOSTWAKE].c_str(), O_WRONLY | O_CLOEXEC);
                const char c = high ? '1' : '0';
                if (fd >= 0 && pwrite(fd, &c, 1, 0) != 1) ADD_FAILURE() << "host-wake file";
                if (fd >= 0) close(fd);
            }};
}

ChipSide uart_control(lal_port_config_t* port) {
    sim::simulate_modem_lines(kControlUart);
    sim::set_modem_lines(kControlUart, 0);
    port->type = LAL_PORT_UART;
    port->port.uart.device = kControlUart;
    port->port.uart.reset = {LAL_UART_LINE_DTR, 1};
    port->port.uart.chip_wake = {LAL_UART_LINE_RTS, 0};
    port->port.uart.host_wake = {LAL_UART_LINE_CTS, 0};
    // The chip drives CTS through a descriptor of its own: one bit changes under the seam's
    // lock, so a chip-wake change made at the same moment is never written over.
    const auto chip_fd = std::shared_ptr<int>(new int(gnss_dev_open(kControlUart, O_RDWR | O_NOCTTY)), [](int* fd) {
        if (*fd >= 0) gnss_dev_close(*fd);
        delete fd;
    });
    return {[](int line) {
                const int bit = line == LAL_LINE_RESET ? TIOCM_DTR : line == LAL_LINE_CHIPWAKE ? TIOCM_RTS : TIOCM_CTS;
                return (sim::modem_lines(kControlUart) & bit) != 0;
            },
            [chip_fd](bool high) {
                int bit = TIOCM_CTS;
                if (gnss_dev_ioctl(*chip_fd, high ? TIOCMBIS : TIOCMBIC, &bit) != 0) ADD_FAILURE() << "CTS";
            }};
}

// What the port's far end holds now.
std::string drain(const Pty& pty) {
    std::string out;
    pollfd p = {pty.master(), POLLIN, 0};
    while (poll(&p, 1, 0) == 1) {
        char buf[256];
        const ssize_t n = read(pty.master(), buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

void set_options(uint8_t hostwake_timeout_s, uint8_t chipwake_hold_ms) {
    uint8_t* options = lal_get_host_config()->device_cfg.control_line_options;
    options[LAL_CTL_OPT_HOSTWAKE_SOURCE] = 1;  // host-wake is a line
    options[LAL_CTL_OPT_WAKESIG] = 1;
    options[LAL_CTL_OPT_HOSTWAKE_TIMEOUT] = hostwake_timeout_s;
    options[LAL_CTL_OPT_CHIPWAKE_HOLD] = chipwake_hold_ms;
}

void lines_and_wake_signal(const lal_port_config_t& port, const ChipSide& chip, const RouterRecorder& log) {
    const auto logged = [&](const std::string& text) {
        const auto t = log.log_texts();
        return std::find(t.begin(), t.end(), text) != t.end();
    };
    set_options(1, 1);
    ASSERT_TRUE(lal_devctl_create(&port));
    EXPECT_TRUE(logged("XPORT natively supports select_abortable"));

    // Each output line keeps its own value; reset is inverted on the wire.
    lal_devctl_set_line(LAL_LINE_RESET, true);
    EXPECT_TRUE(lal_devctl_get_line(LAL_LINE_RESET));
    EXPECT_FALSE(lal_devctl_get_line(LAL_LINE_CHIPWAKE));
    EXPECT_FALSE(chip.level(LAL_LINE_RESET));
    lal_devctl_set_line(LAL_LINE_CHIPWAKE, true);
    lal_devctl_set_line(LAL_LINE_RESET, false);
    EXPECT_TRUE(lal_devctl_get_line(LAL_LINE_CHIPWAKE));
    EXPECT_FALSE(lal_devctl_get_line(LAL_LINE_RESET));
    EXPECT_TRUE(chip.level(LAL_LINE_CHIPWAKE));
    EXPECT_TRUE(chip.level(LAL_LINE_RESET));
    EXPECT_TRUE(logged("reset -> 0  [actual signal inverted]"));
    chip.set_hostwake(true);
    EXPECT_TRUE(lal_devctl_get_line(LAL_LINE_HOSTWAKE));
    chip.set_hostwake(false);
    EXPECT_FALSE(lal_devctl_get_line(LAL_LINE_HOSTWAKE));

    // A responsive chip follows chip-wake with host-wake.
    std::atomic<bool> responsive{true};
    std::thread responder([&] {
        bool high = false;
        while (responsive.load()) {
            const bool wake = chip.level(LAL_LINE_CHIPWAKE);
            if (wake != high) chip.set_hostwake(high = wake);
            usleep(1000);
        }
        chip.set_hostwake(false);
    });
    lal_devctl_set_line(LAL_LINE_CHIPWAKE, false);
    EXPECT_TRUE(lal_wakesig_enable(true));
    EXPECT_TRUE(lal_devctl_get_line(LAL_LINE_CHIPWAKE));
    EXPECT_TRUE(chip.level(LAL_LINE_CHIPWAKE));
    lal_wakesig_after_tx();  // the hold time (1 ms) drops chip-wake
    usleep(20 * 1000);
    process_pending_timers();
    EXPECT_FALSE(chip.level(LAL_LINE_CHIPWAKE));
    EXPECT_TRUE(lal_wakesig_before_tx());
    EXPECT_TRUE(chip.level(LAL_LINE_CHIPWAKE));
    EXPECT_FALSE(logged("Chip did not wake on attempt 1"));
    responsive.store(false);
    responder.join();

    // A chip that never answers: three time-outs (the shortest, 0 s), then the device error.
    set_options(0, 1);
    lal_devctl_set_line(LAL_LINE_CHIPWAKE, false);
    EXPECT_FALSE(lal_wakesig_before_tx());
    for (const char* text : {"Chip did not wake on attempt 1", "Chip did not wake on attempt 2",
                             "Chip did not wake on attempt 3", "Did not respond to chipwake"})
        EXPECT_TRUE(logged(text)) << text;
    EXPECT_FALSE(chip.level(LAL_LINE_CHIPWAKE));
    EXPECT_EQ(lal_state_pending(), LAL_STATE_UNUSABLE);

    // Shutting down leaves the chip in reset.
    lal_devctl_shutdown();
    EXPECT_FALSE(chip.level(LAL_LINE_RESET));
    EXPECT_TRUE(logged("Done closing line 2"));
}

TEST(DevctlLines, GpioFilesAndUartModemLinesCarryTheLinesAndTheWakeSignal) {
    for (const bool uart : {false, true}) {
        VendorRoot root;
        Pty pty(root, kControlUart);
        ASSERT_TRUE(pty.ok());
        const ChildResult r = run_isolated([&] {
            reset_gnss_state();
            RouterRecorder log;
            initialize_lal_logger();
            lal_port_config_t port = {};
            const ChipSide chip = uart ? uart_control(&port) : gpio_control(root, &port);
            lines_and_wake_signal(port, chip, log);
        }, 20000);
        EXPECT_EQ(r.status, 0) << (uart ? "uart" : "gpio");
    }
}

// On a UART data port with the wake-signal option, the state machine installs the handshake
// around every write to the chip: chip-wake rises and host-wake answers before the frame's
// bytes reach the port, and chip-wake drops once the link has been idle for the hold time.
TEST(DevctlLines, UartDevicePortWakesTheChipBeforeEachWrite) {
    VendorRoot root;
    Pty data(root, "/dev/ttyGNSS0");
    ASSERT_TRUE(data.ok());
    const ChildResult r = run_isolated([&] {
        reset_gnss_state();
        lal_device_config_t& dev = lal_get_host_config()->device_cfg;
        dev.type = 13;
        dev.num_patches = 0;  // nothing to load: the port serves at once
        dev.data_port.type = LAL_PORT_UART;
        dev.data_port.port.uart.device = "/dev/ttyGNSS0";
        dev.data_port.port.uart.betp_baud = 460800;
        const ChipSide chip = gpio_control(root, &dev.control_port);
        set_options(1, 50);

        std::atomic<bool> running{true};
        std::atomic<int64_t> woken_at{0};
        std::thread responder([&] {
            bool high = false;
            while (running.load()) {
                const bool wake = chip.level(LAL_LINE_CHIPWAKE);
                if (wake && !woken_at.load()) woken_at.store(getSystemActiveTimeMS());
                if (wake != high) chip.set_hostwake(high = wake);
                usleep(1000);
            }
        });
        ASSERT_TRUE(LAL_Start(false));
        LAL_StartCompleted();
        ASSERT_TRUE(eventually([] { return lal_state_current() == LAL_STATE_OPERATIONAL; }));
        // As the UART boot-loader protocol does once the firmware runs; the first write then
        // finds chip-wake high, and the idle time drops it.
        ASSERT_TRUE(lal_wakesig_enable(true));
        const uint8_t skipped = 0;
        ASSERT_EQ(LAL_SendBETP(&skipped, 1, KAXO_PARSER_OSP, 2 << 8 | 131), 1);
        ASSERT_EQ(data.read_n(1).size(), 1u);
        ASSERT_TRUE(eventually([&] { return !chip.level(LAL_LINE_CHIPWAKE); }));
        usleep(100 * 1000);
        drain(data);

        // The next write wakes the chip first.
        woken_at.store(0);
        ASSERT_EQ(LAL_SendBETP(&skipped, 1, KAXO_PARSER_OSP, 2 << 8 | 131), 1);
        std::string frame = data.read_n(1);
        const int64_t arrived_at = getSystemActiveTimeMS();
        ASSERT_EQ(frame.size(), 1u);
        EXPECT_NE(woken_at.load(), 0);
        EXPECT_LE(woken_at.load(), arrived_at);
        usleep(100 * 1000);
        frame += drain(data);
        Unwrapped u;
        ASSERT_TRUE(unwrap_frame(std::vector<uint8_t>(frame.begin(), frame.end()), &u));
        EXPECT_EQ(u.msgid, 2 << 8 | 131);
        EXPECT_EQ(u.payload, std::vector<uint8_t>{0});
        EXPECT_TRUE(eventually([&] { return !chip.level(LAL_LINE_CHIPWAKE); }));
        running.store(false);
        responder.join();
    });
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace gnss_test
