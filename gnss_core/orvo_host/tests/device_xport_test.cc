// The chip transports on the device-node seam: UART on a pty (rates, interrupted writes,
// modem-line controls), GPIO value files, the chip driver and the SPI device on their
// simulated nodes, and slim SPI's fallback to the shared-memory device.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <platform/gnss_devnode_sim.h>
#include <platform/gnss_sim_chip.h>
#include <platform/gnss_sim_modem.h>

#include "config/lal_config.h"
#include "tests/gnss_test_support.h"
#include "tests/xport_test_support.h"
#include "util/log/lal_log.h"
#include "util/xport/xport_device.h"

namespace {

using gnss_test::Pty;
using gnss_test::wait_until;
namespace sim = platform::gnss;

// Drives the chip transports end to end: a test opens a connection through an XPORT_Create
// function, calls it through its ops table or the xport_ functions, and plays the far end itself,
// by a pty master, a value file or a simulated node's peer. Results are checked three ways: the
// return value, the bytes or levels at the other end, and the exact text the library logged.
// Failures injected with sim::fail_calls are shared state keyed by call and path, so the fixture
// clears them on both sides of a test.
constexpr char kUartPath[] = "/dev/ttyGNSS0";

// The members exist before SetUp and outlive TearDown, so the vendor root and the log recorder
// cover the whole life of a test, including the reset at its end.
class DeviceXport : public ::testing::Test {
protected:
    void SetUp() override {
        gnss_test::reset_gnss_state();
        initialize_lal_logger();
        sim::clear_failures();
    }
    void TearDown() override {
        sim::clear_failures();
        gnss_test::reset_gnss_state();
    }
    // True when one recorded text equals the argument as a whole; a part of a line does not match,
    // and a trailing newline counts, as in "RESET_COUNT - 1\n". Neither order nor count is
    // checked, so a text logged by an earlier step of the same test also satisfies it.
    bool logged(const std::string& text) const {
        auto texts = router_.log_texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    // Takes null, so it can follow a failed create. The close operation is optional in the ops
    // table and has to come before destroy; the pointer is finished with after this call.
    static void destroy(xport_connection_t* c) {
        if (!c) return;
        if (c->ops.close) c->ops.close(c);
        c->ops.destroy(c);
    }

    gnss_test::VendorRoot root_;
    gnss_test::RouterRecorder router_;
};

// The port union lives just for the call, while the path it points to is static. Returns null when
// the port cannot be opened; otherwise the caller closes and destroys the connection.
xport_connection_t* open_uart() {
    lal_port_union_t port = {};
    port.uart.device = kUartPath;
    return XPORT_CreateUART(&port, nullptr);
}

// Asks the terminal itself for its output speed instead of trusting what the setter returned. A
// failed tcgetattr gives 0, which is B0 and so matches none of the rates expected below.
speed_t line_speed(xport_connection_t* uart) {
    termios tio;
    if (tcgetattr(uart->ops.get_handle(uart), &tio) != 0) return 0;
    return cfgetospeed(&tio);
}

TEST_F(DeviceXport, UartOpensRawAt460800AndKeepsItsRateOnAnUnknownRate) {
    Pty pty(root_);
    ASSERT_TRUE(pty.ok());
    xport_connection_t* uart = open_uart();
    ASSERT_NE(uart, nullptr);
    EXPECT_EQ(uart->kind, XPORT_KIND_UART);
    EXPECT_TRUE(logged("Creating UART XPORT: /dev/ttyGNSS0"));
    // Raw mode means no line editing and no echo. VMIN 1 lets a read return as soon as one byte is
    // there, which the receive of 3 bytes into a 16-byte buffer below relies on.
    termios tio;
    ASSERT_EQ(tcgetattr(uart->ops.get_handle(uart), &tio), 0);
    EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B460800));
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(tio.c_cc[VMIN], 1);

    struct Case {
        int rate;
        int result;
        speed_t speed_after;
    };
    // The rows run in order on one open port, so a refused rate must leave the speed of the row
    // before it: 4000000 and 57600 both return -1 and the line stays at B2000000 from the first
    // row.
    const Case cases[] = {{2000000, 0, B2000000}, {4000000, -1, B2000000}, {57600, -1, B2000000},
                          {115200, 0, B115200},   {3000000, 0, B3000000}};
    for (const Case& c : cases) {
        // Two refused rates follow each other; without this reset, the EINVAL of the first could
        // pass as the error of the second.
        errno = 0;
        EXPECT_EQ(xport_uart_set_rate(uart, c.rate), c.result) << c.rate;
        if (c.result < 0) {
            EXPECT_EQ(errno, EINVAL) << c.rate;
        }
        EXPECT_EQ(line_speed(uart), c.speed_after) << c.rate;
    }
    EXPECT_TRUE(logged("ERR: xport_uart_set_rate [errno: 22:Invalid argument]"));

    EXPECT_EQ(xport_uart_set_flow_control(uart, true), 0);
    ASSERT_EQ(tcgetattr(uart->ops.get_handle(uart), &tio), 0);
    EXPECT_NE(tio.c_cflag & CRTSCTS, 0u);

    // Both directions, then a close from another thread ends a blocked receive.
    const uint8_t out[] = {0xA0, 0x00, 0x0A, 0xB3};
    EXPECT_EQ(uart->ops.send(uart, out, 4), 4);
    EXPECT_EQ(pty.read_n(4), std::string(reinterpret_cast<const char*>(out), 4));
    ASSERT_EQ(write(pty.master(), "xyz", 3), 3);
    uint8_t in[16];
    EXPECT_EQ(uart->ops.receive(uart, in, sizeof in), 3);
    // Starts at 1, which is not the expected result, so the -1 checked below must have been stored
    // by the reader thread.
    std::atomic<int> result{1};
    std::thread reader([&] { result = uart->ops.receive(uart, in, sizeof in); });
    // Gives the reader time to block in receive; a close that came earlier would not test the
    // wake-up.
    usleep(50 * 1000);
    // Close must come before the join, since no more data arrives to end the receive. Destroy must
    // come after it, because the reader still uses the connection until it returns.
    uart->ops.close(uart);
    reader.join();
    EXPECT_EQ(result.load(), -1);
    EXPECT_TRUE(logged("Closing UART XPORT: /dev/ttyGNSS0"));
    uart->ops.destroy(uart);
    EXPECT_TRUE(logged("Destroying UART XPORT: /dev/ttyGNSS0"));

    // A port that cannot be opened gives no connection.
    lal_port_union_t missing = {};
    missing.uart.device = "/dev/ttyNONE";
    EXPECT_EQ(XPORT_CreateUART(&missing, nullptr), nullptr);
    EXPECT_TRUE(logged("ERR: XPORT_CreateUART [errno: 2:No such file or directory]"));
}

// Does nothing, but has to be installed: the default action of SIGUSR1 ends the process, and an
// ignored signal would not interrupt a write.
void on_signal(int) {}

TEST_F(DeviceXport, UartWriteInterruptedBySignalsResumesAtTheFirstUnsentByte) {
    Pty pty(root_);
    ASSERT_TRUE(pty.ok());
    xport_connection_t* uart = open_uart();
    ASSERT_NE(uart, nullptr);
    struct sigaction sa = {}, old = {};
    sa.sa_handler = on_signal;  // no SA_RESTART: a blocked write returns short or with EINTR
    sigaction(SIGUSR1, &sa, &old);

    // Far more than a pty buffers, so the writer blocks until the master is read. The i / 251 term
    // breaks the 256-byte period that i * 7 alone would have: frame[0] is 0 and frame[256] is 1,
    // so a lost or repeated block of 256 bytes shows in the comparison.
    std::vector<uint8_t> frame(256 * 1024);
    for (size_t i = 0; i < frame.size(); i++) frame[i] = static_cast<uint8_t>(i * 7 + i / 251);
    std::atomic<int> sent{0};
    std::atomic<bool> done{false};
    pthread_t writer_id;
    std::thread writer([&] {
        sent = uart->ops.send(uart, frame.data(), static_cast<int>(frame.size()));
        done = true;
    });
    // The handle stays usable for pthread_kill until the join below.
    writer_id = writer.native_handle();
    // An injected EINTR as well as real signals while the writer is blocked on a full pty.
    sim::fail_calls(sim::DevCall::kWrite, kUartPath, EINTR, 1);
    std::string got;
    // Reading at most 3000 bytes a round takes at least 88 rounds for the 262144 bytes, with a
    // signal sent in each round while the writer is still busy. This spreads the interruptions
    // over the whole frame.
    while (got.size() < frame.size()) {
        if (!done) pthread_kill(writer_id, SIGUSR1);
        const std::string part = pty.read_n(std::min<size_t>(3000, frame.size() - got.size()));
        if (part.empty()) break;
        got += part;
    }
    // The join precedes restoring the old signal action, because a signal still on its way to the
    // writer would otherwise meet the default action and end the process.
    writer.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(sent.load(), static_cast<int>(frame.size()));
    ASSERT_EQ(got.size(), frame.size());
    EXPECT_TRUE(memcmp(got.data(), frame.data(), frame.size()) == 0);
    destroy(uart);
}

TEST_F(DeviceXport, UartModemLinesAreControlLines) {
    Pty pty(root_);
    ASSERT_TRUE(pty.ok());
    // A pty has no modem lines of its own, so they are simulated for this path, and set up before
    // the port opens with every line low.
    sim::simulate_modem_lines(kUartPath);
    sim::set_modem_lines(kUartPath, 0);
    xport_connection_t* uart = open_uart();
    ASSERT_NE(uart, nullptr);

    EXPECT_EQ(xport_uart_get_GPIO(uart, 3, false), nullptr);
    EXPECT_TRUE(logged("ERR: uart_line_to_hwline [errno: 22:Invalid argument]"));
    // The last argument chooses the direction: false gives an output without a receive operation,
    // true an input without a send operation. The 00000004 in the logged text is TIOCM_RTS.
    xport_connection_t* dtr = xport_uart_get_GPIO(uart, LAL_UART_LINE_DTR, false);
    xport_connection_t* rts = xport_uart_get_GPIO(uart, LAL_UART_LINE_RTS, false);
    xport_connection_t* cts = xport_uart_get_GPIO(uart, LAL_UART_LINE_CTS, true);
    ASSERT_TRUE(dtr && rts && cts);
    EXPECT_TRUE(logged("Creating UART GPIO XPORT: ctrl line 1 [hwline 00000004]"));
    EXPECT_EQ(dtr->ops.receive, nullptr);
    EXPECT_EQ(cts->ops.send, nullptr);

    const uint8_t one = 1, zero = 0, two[2] = {1, 1};
    // A send must change its own bit and keep the others: DTR up, RTS up, then DTR down leaves
    // exactly TIOCM_RTS.
    EXPECT_EQ(dtr->ops.send(dtr, &one, 1), 1);
    EXPECT_EQ(sim::modem_lines(kUartPath), TIOCM_DTR);
    EXPECT_EQ(rts->ops.send(rts, &one, 1), 1);
    EXPECT_EQ(dtr->ops.send(dtr, &zero, 1), 1);
    EXPECT_EQ(sim::modem_lines(kUartPath), TIOCM_RTS);
    EXPECT_EQ(rts->ops.send(rts, two, 2), 0);  // one byte or nothing

    // CTS: its level, and an event descriptor that the poll thread signals on a change.
    uint8_t level = 9;
    EXPECT_EQ(cts->ops.receive(cts, &level, 1), 1);
    EXPECT_EQ(level, 0);
    const int event = cts->ops.get_handle(cts);
    ASSERT_GT(event, 0);
    pollfd p = {event, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 20), 0);  // no change yet
    // The poller takes its first reading when it starts, which may be late on a busy
    // machine: the line is raised again until a change is seen (at most 2 s).
    bool signalled = false;
    // One round holds CTS low for 5 ms, raises it and waits up to 15 ms for the event, so 100
    // rounds make the 2 s limit. RTS stays set throughout, leaving CTS as the line that changes.
    for (int i = 0; i < 100 && !signalled; i++) {
        sim::set_modem_lines(kUartPath, TIOCM_RTS);
        usleep(5 * 1000);
        sim::set_modem_lines(kUartPath, TIOCM_RTS | TIOCM_CTS);
        signalled = poll(&p, 1, 15) == 1;
    }
    EXPECT_TRUE(signalled);
    // The event may stand for the fall of CTS in the last round rather than its rise. The pause
    // lets the rise be noticed too, so that one receive reads level 1 and leaves nothing pending.
    usleep(20 * 1000);
    EXPECT_EQ(cts->ops.receive(cts, &level, 1), 1);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(poll(&p, 1, 0), 0);  // the change was consumed

    // The CTS poller reads the lines with the same call: it goes first, so the one failure
    // is the write's.
    destroy(cts);
    sim::fail_calls(sim::DevCall::kIoctl, kUartPath, EIO, 1);
    EXPECT_EQ(dtr->ops.send(dtr, &one, 1), 0);
    EXPECT_TRUE(logged("ERR: xport_uart_gpio_write [errno: 5:Input/output error]"));
    // The line connections were made from the UART connection, so they go before it.
    for (xport_connection_t* c : {dtr, rts}) destroy(c);
    destroy(uart);
}

TEST_F(DeviceXport, GpioFilesHoldOneDigit) {
    root_.write("/sys/class/gpio/gpio7/value", "0");
    root_.write("/sys/class/gpio/gpio8/value", "1");
    xport_connection_t* out = XPORT_CreateGPIO("/sys/class/gpio/gpio7/value", false);
    xport_connection_t* in = XPORT_CreateGPIO("/sys/class/gpio/gpio8/value", true);
    ASSERT_TRUE(out && in);
    EXPECT_EQ(out->kind, XPORT_KIND_GPIO);
    const uint8_t one = 1, zero = 0;
    // Opens the file afresh at each call and compares all of it, so a send must store the
    // character '0' or '1' rather than the byte value, and leave no older digit behind.
    auto content = [&](const char* path) {
        std::ifstream f(root_.host(path));
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(out->ops.send(out, &one, 1), 1);
    EXPECT_EQ(content("/sys/class/gpio/gpio7/value"), "1");
    EXPECT_EQ(out->ops.send(out, &zero, 1), 1);
    EXPECT_EQ(content("/sys/class/gpio/gpio7/value"), "0");
    uint8_t v = 9;
    for (int i = 0; i < 2; i++) {  // read again from the start each time
        EXPECT_EQ(in->ops.receive(in, &v, 1), 1);
        EXPECT_EQ(v, 1);
    }
    EXPECT_EQ(in->ops.get_handle(in), in->ops.get_handle(in));
    EXPECT_EQ(XPORT_CreateGPIO("/sys/class/gpio/gpio99/value", true), nullptr);
    EXPECT_TRUE(logged("ERR: XPORT_CreateGPIO [errno: 2:No such file or directory]"));
    destroy(out);
    destroy(in);
}

// The chip type goes into the host configuration before the create call, which picks its power-on
// steps by it. It stays there afterwards, so later calls on the connection see it too.
xport_connection_t* open_driver(int chip_type) {
    lal_get_host_config()->device_cfg.type = chip_type;
    lal_port_union_t port = {};
    port.shmipc.device = "/dev/gnss_zeldrv";
    return XPORT_CreateZelmarDRV(&port, nullptr);
}

TEST_F(DeviceXport, ChipDriverPowersOnByBootCountOnlyForItsChipTypes) {
    struct Case {
        int type;
        int boot_count;
        std::vector<unsigned long> ioctls;
    };
    // Type 17 asks for the boot count and powers on just when it is 0; with 2 it goes straight to
    // the memory size. Types 19 and 4 skip both steps, even though their boot count is 0.
    const Case cases[] = {
        {17, 0, {ZELDRV_IOCTL_BOOT_COUNT, ZELDRV_IOCTL_POWER_ON, ZELDRV_IOCTL_MEM_SIZE}},
        {17, 2, {ZELDRV_IOCTL_BOOT_COUNT, ZELDRV_IOCTL_MEM_SIZE}},
        {19, 0, {ZELDRV_IOCTL_MEM_SIZE}},
        {4, 0, {ZELDRV_IOCTL_MEM_SIZE}},
    };
    for (const Case& c : cases) {
        // A new driver for each case starts with an empty ioctl list; the connection is destroyed
        // before the driver goes out of scope.
        sim::SimChipDriver driver;
        driver.set_boot_count(c.boot_count);
        xport_connection_t* conn = open_driver(c.type);
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(driver.ioctls(), c.ioctls) << c.type << "/" << c.boot_count;
        destroy(conn);
    }
    EXPECT_TRUE(logged("Calling power on:"));
    EXPECT_TRUE(logged("Creating Zelmar driver XPORT: /dev/gnss_zeldrv"));
}

TEST_F(DeviceXport, ChipDriverIoctlsAndStream) {
    sim::SimChipDriver driver;
    xport_connection_t* conn = open_driver(4);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->kind, XPORT_KIND_ZELMAR_DRV);
    driver.clear_ioctls();

    // Fault reads: 40 on chip types 3 and 4 whatever the ioctl answers, -1 when it fails.
    uint8_t fault[40];
    // A scripted value of zero or more is the ioctl's answer, a negative one makes it fail with
    // that errno. On type 4 the answer 7 is still reported as 40.
    driver.script_ioctl(ZELDRV_IOCTL_READ_FAULT, 7);
    EXPECT_EQ(xport_zeldrv_read_fault(conn, fault), 40);
    driver.script_ioctl(ZELDRV_IOCTL_READ_FAULT, -EIO);
    EXPECT_EQ(xport_zeldrv_read_fault(conn, fault), -1);
    // Changing the type under an open connection changes the next result from 40 to 7, so the type
    // is looked up at the call and not fixed when the connection is created.
    lal_get_host_config()->device_cfg.type = 17;
    driver.script_ioctl(ZELDRV_IOCTL_READ_FAULT, 7);
    EXPECT_EQ(xport_zeldrv_read_fault(conn, fault), 7);

    std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    codeload_image_t image = {8, 0x100000, bytes.data()};
    EXPECT_TRUE(xport_zeldrv_load_data(conn, &image));
    EXPECT_TRUE(logged("LOAD_DATA 8 1048576 100000 returns: 0"));
    EXPECT_EQ(driver.memory().read(0x100000, 8), bytes);
    // Depends on the image loaded above: command 5 returns the word at 0x100004, where bytes 5, 6,
    // 7, 8 read in little-endian order give 0x08070605.
    zelmar_blc_t blc = {0, 5, 0x100004, 0, 0};
    EXPECT_TRUE(xport_zeldrv_send_blc(conn, &blc));
    EXPECT_EQ(blc.result, 0x08070605u);
    driver.script_ioctl(ZELDRV_IOCTL_SEND_BLC, -EIO);
    EXPECT_FALSE(xport_zeldrv_send_blc(conn, &blc));
    EXPECT_TRUE(logged("BCMD ioctl failed : -1, errno:5"));
    xport_zeldrv_enable_i2c(conn);
    EXPECT_TRUE(logged("IOCTL I2C setup success"));
    // An answer other than 0 is logged with its value instead of the success text.
    driver.script_ioctl(ZELDRV_IOCTL_I2C_POWER, 3);
    xport_zeldrv_enable_i2c(conn);
    EXPECT_TRUE(logged("IOCTL I2C sensor power returned: 3"));
    EXPECT_EQ(conn->ops.boot_count(conn), 1);
    EXPECT_TRUE(logged("RESET_COUNT - 1\n"));

    EXPECT_EQ(conn->ops.send(conn, bytes.data(), 8), 8);
    uint8_t got[16];
    EXPECT_EQ(read(driver.peer(), got, sizeof got), 8);
    ASSERT_EQ(write(driver.peer(), "ab", 2), 2);
    EXPECT_EQ(conn->ops.receive(conn, got, sizeof got), 2);
    // Once the peer is gone, receive must report -1, not a read of 0 bytes.
    driver.hang_up();
    EXPECT_EQ(conn->ops.receive(conn, got, sizeof got), -1);
    destroy(conn);
    EXPECT_TRUE(logged("Destroying Zelmar driver XPORT: /dev/gnss_zeldrv"));

    // The simulated node still exists here, so the null connection comes from the injected open
    // failure alone.
    sim::fail_calls(sim::DevCall::kOpen, "/dev/gnss_zeldrv", ENODEV, 1);
    EXPECT_EQ(open_driver(4), nullptr);
    EXPECT_TRUE(logged("ERR: XPORT_CreateZelmarDRV [errno: 19:No such device]"));
}

xport_connection_t* open_spi() {
    lal_port_union_t port = {};
    port.spi.device = "/dev/gnss_spi";
    return XPORT_CreateSPI(&port, nullptr);
}

TEST_F(DeviceXport, SpiPowersOnAndCountsABusyWriteAsSent) {
    sim::SimSpiDevice spi;
    // The scripted failure serves one power-on: the first open gives no connection, and the second
    // succeeds and leaves the count of power-ons at 1.
    spi.script_ioctl(ZELSPI_IOCTL_POWER_ON, -EIO);
    EXPECT_EQ(open_spi(), nullptr);
    EXPECT_TRUE(logged("xport_zeldrv_spi_power_on Fail error : Input/output error"));

    xport_connection_t* conn = open_spi();
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(spi.power_ons(), 1);
    EXPECT_TRUE(logged("xport_zeldrv_spi_power_on --- 0"));

    const uint8_t frame[5] = {1, 2, 3, 4, 5};
    struct Case {
        int error;  // 0: the write goes through
        int result;
    };
    // EBUSY and EINTR are both reported as a full send of 5 bytes, while EIO gives -1. The
    // injected error covers one write, so a case does not affect the next.
    for (const Case& c : {Case{0, 5}, Case{EBUSY, 5}, Case{EINTR, 5}, Case{EIO, -1}}) {
        if (c.error) sim::fail_calls(sim::DevCall::kWrite, "/dev/gnss_spi", c.error, 1);
        // Cleared so that the EBUSY case can show that the send leaves no error behind in errno.
        errno = 0;
        EXPECT_EQ(conn->ops.send(conn, frame, 5), c.result) << c.error;
        if (c.error == EBUSY) {
            EXPECT_EQ(errno, 0);
        }
    }
    EXPECT_TRUE(logged("xport_spi_write: EBUSY"));
    uint8_t got[16];
    EXPECT_EQ(read(spi.peer(), got, sizeof got), 5);  // only the first write reached the node

    // The two bytes are queued before the EAGAIN is injected: the first receive gives -1 without
    // losing them, and the second returns both.
    ASSERT_EQ(write(spi.peer(), "\x0d\x0e", 2), 2);
    sim::fail_calls(sim::DevCall::kRead, "/dev/gnss_spi", EAGAIN, 1);
    EXPECT_EQ(conn->ops.receive(conn, got, sizeof got), -1);
    EXPECT_TRUE(logged("xport_spi_read EAGAIN: data_read=-1, errno=11"));
    EXPECT_EQ(conn->ops.receive(conn, got, sizeof got), 2);
    EXPECT_TRUE(logged("xport_spi_read dumping 2 bytes"));

    // Two hardware resets around one software reset give different counts, 2 and 1, so mixed-up
    // counters would be noticed.
    EXPECT_EQ(xport_zeldrv_spi_hw_reset(conn), 0);
    EXPECT_EQ(xport_zeldrv_spi_sw_reset(conn), 0);
    EXPECT_EQ(xport_zeldrv_spi_hw_reset(conn), 0);
    uint32_t count = 0;
    EXPECT_EQ(xport_zeldrv_spi_hw_reset_cnt(conn, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(xport_zeldrv_spi_sw_reset_cnt(conn, &count), 0);
    EXPECT_EQ(count, 1u);
    spi.set_status(13);
    EXPECT_EQ(xport_zeldrv_spi_status(conn, &count), 0);
    EXPECT_EQ(count, 13u);
    EXPECT_TRUE(logged("xport_zeldrv_spi_hw_reset --- 0"));
    destroy(conn);
    EXPECT_TRUE(logged("Closing SPI XPORT: /dev/gnss_spi"));
}

TEST_F(DeviceXport, SlimSpiReadsTheSharedMemoryDeviceWhenSpiHasNothing) {
    // The modem stands behind the shared-memory device and the SPI simulation takes the slim SPI
    // path, so both must exist before the connection opens its nodes.
    sim::SimModem modem;
    sim::SimSpiDevice spi("/dev/gnss_slim_spi");
    lal_port_union_t port = {};
    port.zelslim.pcie_device = "/dev/gnss_ipc";
    port.zelslim.spi_device = "/dev/gnss_slim_spi";
    port.zelslim.shmipc_device = "/dev/gnss_shmipc";
    xport_connection_t* conn = XPORT_CreateSlimSPI(&port, nullptr);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->kind, XPORT_KIND_ZELSLIM);
    EXPECT_NE(xport_slim_spi_get_pcie_context(conn), nullptr);

    // The data is queued on the shared-memory side first, so it is ready when the SPI read comes
    // back with 0 bytes and receive turns to the other device.
    ASSERT_EQ(write(modem.data_peer(), "shm", 3), 3);
    shutdown(spi.peer(), SHUT_WR);  // the SPI device reads 0 bytes
    uint8_t got[16];
    ASSERT_EQ(conn->ops.receive(conn, got, sizeof got), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 3), "shm");

    const uint8_t frame[3] = {7, 8, 9};
    // This function takes no connection: it works on the shared-memory device of the slim SPI
    // connection that is open, and returns -1 once that is destroyed, as checked below.
    EXPECT_EQ(slim_spi_write_shmipc_to_device(frame, 3), 3);
    EXPECT_EQ(read(modem.data_peer(), got, sizeof got), 3);
    // The fallback is for reading: a failed SPI write is reported as -1, although the
    // shared-memory device has just accepted the same frame.
    sim::fail_calls(sim::DevCall::kWrite, "/dev/gnss_slim_spi", EIO, 1);
    EXPECT_EQ(conn->ops.send(conn, frame, 3), -1);
    EXPECT_TRUE(logged("WRITE SPI error: 5 (Input/output error)"));
    destroy(conn);
    EXPECT_EQ(slim_spi_write_shmipc_to_device(frame, 3), -1);

    // The SPI and modem nodes are still there, but one device that fails to open is enough for the
    // create call to return null.
    sim::fail_calls(sim::DevCall::kOpen, "/dev/gnss_shmipc", ENOENT, 1);
    EXPECT_EQ(XPORT_CreateSlimSPI(&port, nullptr), nullptr);
    EXPECT_TRUE(logged("Error opening SHMIPC device /dev/gnss_shmipc: No such file or directory"));
}

}  // namespace
