// UART and SPI code load through the running layer (state machine, transmit queue, device
// reader) against the boot-loader simulator process on the serial port's pty and on the
// SPI node: each request's frame and payload as the simulator reads them by the catalogue's
// layouts, what its memory ends holding, and the verdicts.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <platform/gnss_sim_chip.h>

#include "codec/osp_catalogue.h"
#include "codeload/lal_codeload_protocol.h"
#include "config/lal_chipcfg.h"
#include "config/lal_config.h"
#include "lal/lal_router.h"
#include "lal/lal_state.h"
#include "lal/lal_state_internal.h"
#include "tests/codeload_test_support.h"

namespace gnss_test {
namespace {

constexpr int kVerdictWaitMs = 20000;  // a loaded machine; the waits inside are the protocols'
const char kOperational[] = "Forcing Operational State";

int count_of(const RouterRecorder& router, const std::string& text) {
    const auto t = router.log_texts();
    return static_cast<int>(std::count(t.begin(), t.end(), text));
}

bool logged(const RouterRecorder& router, const std::string& text) { return count_of(router, text) > 0; }

// Waits for the first verdict: "Forcing Operational State" or `failed`; true when it came.
bool wait_verdict(const RouterRecorder& router, const std::string& failed, int timeout_ms = kVerdictWaitMs) {
    return eventually([&] { return logged(router, kOperational) || logged(router, failed); }, timeout_ms);
}

std::vector<std::string> chunk_fields(const BootLoaderSim& sim) {
    std::vector<std::string> out;
    for (const DaemonFrame& f : sim.frames_of(KAXO_PARSER_BOOTLOADER, 0x5035)) out.push_back(f.fields);
    return out;
}

// Every request arrived whole, with its checksums, and fitted its catalogue layout.
void expect_sound_frames(const BootLoaderSim& sim, const char* length_check) {
    EXPECT_EQ(sim.count("badlayout"), 0);
    for (const DaemonFrame& f : sim.frames()) {
        if (f.proto != KAXO_PARSER_BOOTLOADER) continue;
        EXPECT_EQ(f.crc, "ok") << f.msgid;
        EXPECT_EQ(f.lcrc, length_check) << f.msgid;
        EXPECT_NE(f.fields, "-") << f.msgid;
    }
}

// The requests from the last `first` on: the run that reached the boot loader last.
std::vector<int> last_run(const BootLoaderSim& sim, int first) {
    const std::vector<int> all = sim.requests();
    const auto at = std::find(all.rbegin(), all.rend(), first);
    return at == all.rend() ? std::vector<int>{} : std::vector<int>(std::prev(at.base()), all.end());
}

// A device error while the run waits for the silent request's reply: the boot loader
// answers again, the error ends the run and the state machine retries a second later.
void device_error_while_waiting(BootLoaderSim& sim, int silent) {
    ASSERT_TRUE(eventually([&] { return !sim.frames_of(KAXO_PARSER_BOOTLOADER, silent).empty(); }, kVerdictWaitMs));
    sim.command("normal");
    ASSERT_TRUE(sim.wait_count("normal", 1, kVerdictWaitMs));
    lal_device_error("test: device error");
}

speed_t line_speed(int master) {
    termios tio;
    return tcgetattr(master, &tio) == 0 ? cfgetospeed(&tio) : 0;
}

std::string chipcfg_bytes() {
    return std::string(reinterpret_cast<const char*>(pLALchipcfg), LAL_CHIPCFG_SIZE);
}

// Runs `body` in a child process of its own (the layer starts once per process) with fresh
// library state, a private $VENDOR_ROOT and the log texts recorded.
void in_child(const std::function<void(const VendorRoot&, RouterRecorder&)>& body) {
    VendorRoot root;
    const ChildResult r = run_isolated([&] {
        reset_gnss_state();
        RouterRecorder router;
        body(root, router);
    });
    EXPECT_EQ(r.status, 0);
}

// A configured UART chip's code load under way: the boot loader on the port's pty, the
// layer started and code load entered.
struct UartLoad {
    UartLoad(const VendorRoot& root, const std::vector<std::string>& args)
        : port(root, "/dev/ttyGNSS1"), sim(port.master(), "uart", args) {
        EXPECT_TRUE(LAL_Start(false));
        LAL_StartCompleted();
    }
    PtyPort port;
    BootLoaderSim sim;
};

// The same for a configured SPI chip whose driver has counted `hw_resets` hardware resets.
// The port is opened before code load, so the simulator can be handed its end of the stream;
// `reopened`: through a relay that follows the library to the node it opens again after a
// device error.
struct SpiLoad {
    SpiLoad(const std::vector<std::string>& args, uint32_t hw_resets = 0, bool reopened = false) {
        EXPECT_TRUE(LAL_Start(false));
        EXPECT_TRUE(lal_open_device_port());
        xport_connection_t* conn = XPORT_GetXPortConnection(lal_get_device_xport());
        for (uint32_t i = 0; i < hw_resets; i++) xport_zeldrv_spi_hw_reset(conn);
        const int end = reopened ? (new NodeRelay(spi))->simulator_end() : spi.peer();
        sim = std::make_unique<BootLoaderSim>(end, "spi", args);
        LAL_StartCompleted();
    }
    // Never destroyed: the layer's threads outlive the test's body and may still open or
    // close the node (the child process ends with _exit).
    platform::gnss::SimSpiDevice& spi = *new platform::gnss::SimSpiDevice("/dev/gnss_spi");
    std::unique_ptr<BootLoaderSim> sim;
};

TEST(UartBootLoader, LoadsThePatchAndBlockAtTheLoadingRateThenRuns) {
    struct Case {
        int patch_baud;
        int index;               // sent in the baud request
        const char* execute;     // the simulator's line: the port's rate while it loaded
    };
    const Case cases[] = {
        {2000000, 9, "execute entry=0x4000 speed=2000000"},
        {57600, 4, "execute entry=0x4000 speed=460800"},
        {4000000, 13, "execute entry=0x4000 speed=460800"},  // sent, then refused by the port
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patch_baud);
        in_child([&](const VendorRoot& root, RouterRecorder& router) {
            const std::string patch = test_pattern(70000);  // two chunks: 65531 and 4469 bytes
            configure_uart_chip(root, patch);
            lal_get_host_config()->device_cfg.data_port.port.uart.patch_baud = c.patch_baud;
            UartLoad load(root, {});
            BootLoaderSim& sim = load.sim;
            ASSERT_TRUE(wait_verdict(router, "Codeload failed"));
            ASSERT_TRUE(logged(router, kOperational));
            ASSERT_TRUE(eventually([] { return lal_state_current() == LAL_STATE_OPERATIONAL; }));

            EXPECT_EQ(sim.count("baud index=" + std::to_string(c.index) + " "), 1);
            EXPECT_EQ(sim.count(c.execute), 1);
            const std::vector<int> requests = {0x5300, 0x4265, 0x7242, 0x4735, 0x5035, 0x4735,
                                               0x5035, 0x4735, 0x5035, 0x4558};
            EXPECT_EQ(sim.requests(), requests);
            // Each item's chunks carry their sequence number from 0 and their length.
            EXPECT_EQ(chunk_fields(sim), (std::vector<std::string>{"chunk:0,65531", "chunk:1,4469", "chunk:0,864"}));
            expect_sound_frames(sim, "none");
            EXPECT_TRUE(sim.memory(kPatchAddress, patch.size()) == patch);
            EXPECT_TRUE(sim.memory(kChipcfgAddress, LAL_CHIPCFG_SIZE) == chipcfg_bytes());
            EXPECT_EQ(line_speed(load.port.master()), static_cast<speed_t>(B115200));  // the running rate
        });
    }
}

TEST(UartBootLoader, ANackOrSilenceFailsAndAnAbortGivesNoVerdict) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* logged;
        bool abort;  // aborted while the request waits
    };
    const Case cases[] = {
        {"status NACK", {"--nack", "4265"}, "CL NACK: 0000", false},
        {"chunk NACK", {"--nack", "5035"}, "CL NACK2: 07", false},
        {"silence", {"--silent", "7242"}, "Did not receive ACK msgid 7242 [mid 66 subid 114]", false},
        {"abort", {"--silent", "4265"}, "Codeload previously aborted", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        in_child([&](const VendorRoot& root, RouterRecorder& router) {
            configure_uart_chip(root, test_pattern(1000));
            lal_get_host_config()->device_cfg.data_port.port.uart.patch_baud = 921600;
            UartLoad load(root, c.args);
            const BootLoaderSim& sim = load.sim;
            if (c.abort) {
                ASSERT_TRUE(eventually([&] { return !sim.frames_of(KAXO_PARSER_BOOTLOADER, 0x4265).empty(); }));
                uart_codeload_abort();
                EXPECT_FALSE(wait_verdict(router, "Codeload failed", 3500));
                EXPECT_TRUE(eventually([&] { return logged(router, c.logged); }));
            } else {
                ASSERT_TRUE(wait_verdict(router, "Codeload failed"));
                EXPECT_FALSE(logged(router, kOperational));
                EXPECT_TRUE(logged(router, c.logged));
            }
            EXPECT_EQ(sim.count("execute"), 0);
            expect_sound_frames(sim, "none");
        });
    }
}

// An aborted run's thread leaves before the retry rebuilds the list and starts: the retry
// alone reaches the boot loader with the patch, the block and the execute command, once.
TEST(UartBootLoader, ADeviceErrorAbortsTheRunAndTheRetryLoadsOnce) {
    struct Case {
        const char* name;
        int silent;  // the request whose reply never comes in the first run
    };
    const Case cases[] = {{"first reply", 0x5300}, {"patch transfer", 0x5035}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        in_child([&](const VendorRoot& root, RouterRecorder& router) {
            const std::string patch = test_pattern(1000);
            configure_uart_chip(root, patch);
            lal_get_host_config()->device_cfg.data_port.port.uart.patch_baud = 921600;
            char silent[8];
            snprintf(silent, sizeof silent, "%04x", c.silent);
            UartLoad load(root, {"--silent", silent});
            BootLoaderSim& sim = load.sim;
            device_error_while_waiting(sim, c.silent);
            ASSERT_TRUE(eventually([&] { return logged(router, kOperational); }, kVerdictWaitMs));
            ASSERT_TRUE(eventually([] { return lal_state_current() == LAL_STATE_OPERATIONAL; }, kVerdictWaitMs));
            EXPECT_EQ(count_of(router, kOperational), 1);

            EXPECT_EQ(last_run(sim, 0x5300),
                      (std::vector<int>{0x5300, 0x4265, 0x7242, 0x4735, 0x5035, 0x4735, 0x5035, 0x4558}));
            EXPECT_EQ(sim.count("execute"), 1);
            expect_sound_frames(sim, "none");
            EXPECT_TRUE(sim.memory(kPatchAddress, patch.size()) == patch);
            EXPECT_TRUE(sim.memory(kChipcfgAddress, LAL_CHIPCFG_SIZE) == chipcfg_bytes());
        });
    }
}

// The SPI chip's list: the APM image, the patch, the chip configuration block, the hub image.
constexpr uint32_t kApmAddress = 0xd2060000, kChubAddress = 0xd2800000;

TEST(SpiBootLoader, TheWholeRunLoadsEveryItemChecksItsCrcAndRuns) {
    struct Case {
        const char* name;
        uint32_t hw_resets_before;  // the driver's hardware reset count when code load starts
        std::vector<std::string> args;
        int power_ons;  // at open and, with no reset counted, at start
        uint32_t hw_resets;
    };
    const Case cases[] = {
        {"power-on, chunk status 0", 0, {}, 2, 0},
        {"reset, chunk status 13", 2, {"--chunk-status", "13"}, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        in_child([&](const VendorRoot& root, RouterRecorder& router) {
            const std::string patch = test_pattern(131036), apm = test_pattern(65519).substr(7) + "1234567",
                              chub = "hub image!";
            configure_spi_chip(root, patch);
            root.write("/vendor/bin/hw/alive_image.bin", apm);
            root.write("/vendor/firmware/hub_os.bin", chub);
            SpiLoad load(c.args, c.hw_resets_before);
            BootLoaderSim& sim = *load.sim;
            ASSERT_TRUE(wait_verdict(router, "SPI Codeload failed"));
            ASSERT_TRUE(logged(router, kOperational));
            EXPECT_EQ(load.spi.power_ons(), c.power_ons);
            EXPECT_EQ(load.spi.hw_resets(), c.hw_resets);

            const std::vector<int> requests = {0x0080,                                  // hardware id
                                               0x4735, 0x5035, 0x5035, 0x0381,          // APM
                                               0x4735, 0x5035, 0x5035, 0x0381,          // patch
                                               0x4735, 0x5035, 0x0381,                  // block
                                               0x4735, 0x5035, 0x0381,                  // hub
                                               0x4558};
            EXPECT_EQ(sim.requests(), requests);
            EXPECT_EQ(chunk_fields(sim), (std::vector<std::string>{"chunk:1,65518", "chunk:0,1", "chunk:1,65518",
                                                                   "chunk:0,65518", "chunk:0,864", "chunk:0,10"}));
            EXPECT_EQ(sim.count("execute entry=0x4000 speed=0"), 1);
            expect_sound_frames(sim, "ok");
            EXPECT_EQ(count_of(router, "patch crc validated"), 4);
            EXPECT_TRUE(logged(router, "Got BETP_BL_HW_ID_RSP for chip type 14 0x2 20051 0x1234"));
            EXPECT_TRUE(sim.memory(kApmAddress, apm.size()) == apm);
            EXPECT_TRUE(sim.memory(kPatchAddress, patch.size()) == patch);
            EXPECT_TRUE(sim.memory(kChipcfgAddress, LAL_CHIPCFG_SIZE) == chipcfg_bytes());
            EXPECT_EQ(sim.memory(kChubAddress, chub.size()), chub);
        });
    }
}

TEST(SpiBootLoader, ARefusedChunkACrcMismatchOrAForeignReplyFails) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> logged;
        std::vector<int> requests;
    };
    const Case cases[] = {
        {"chunk status 1",
         {"--nack", "5035"},
         {"CL handle_acktype_payload_resp: 01", "ERR failed to send packet(0)\n", "success: handle_exit_codeload: 0e"},
         {0x0080, 0x4735, 0x5035, 0x5035}},  // the chunk, then the exit request
        {"crc mismatch", {"--bad-crc"}, {"patch crc check failed"}, {0x0080, 0x4735, 0x5035, 0x0381}},
        {"reply of protocol 0",
         {"--wrong-proto", "4735"},
         {"Did not receive ACK msgid 0082 [mid 130 subid 0]"},  // the reader drops it: no COMMON row
         {0x0080, 0x4735, 0x5035}},  // the exit request
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        in_child([&](const VendorRoot& root, RouterRecorder& router) {
            configure_spi_chip(root, test_pattern(1000));
            SpiLoad load(c.args);
            const BootLoaderSim& sim = *load.sim;
            ASSERT_TRUE(wait_verdict(router, "SPI Codeload failed"));
            EXPECT_FALSE(logged(router, kOperational));
            for (const std::string& text : c.logged) EXPECT_TRUE(logged(router, text)) << text;
            const std::vector<int> seen = sim.requests();
            EXPECT_EQ(std::vector<int>(seen.begin(), seen.begin() + std::min(seen.size(), c.requests.size())),
                      c.requests);
            expect_sound_frames(sim, "ok");
        });
    }
}

// The same for SPI: the patch and the block each go as one enter, chunk and CRC check.
TEST(SpiBootLoader, ADeviceErrorAbortsTheRunAndTheRetryLoadsOnce) {
    struct Case {
        const char* name;
        int silent;
    };
    const Case cases[] = {{"first reply", 0x0080}, {"patch transfer", 0x5035}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        in_child([&](const VendorRoot& root, RouterRecorder& router) {
            const std::string patch = test_pattern(1000);
            configure_spi_chip(root, patch);
            char silent[8];
            snprintf(silent, sizeof silent, "%04x", c.silent);
            SpiLoad load({"--silent", silent}, 0, true);
            BootLoaderSim& sim = *load.sim;
            device_error_while_waiting(sim, c.silent);
            ASSERT_TRUE(eventually([&] { return sim.count("execute") > 0; }, kVerdictWaitMs));
            ASSERT_TRUE(eventually([&] { return logged(router, kOperational); }, kVerdictWaitMs));
            ASSERT_TRUE(eventually([] { return lal_state_current() == LAL_STATE_OPERATIONAL; }, kVerdictWaitMs));

            EXPECT_EQ(last_run(sim, 0x0080), (std::vector<int>{0x0080, 0x4735, 0x5035, 0x0381,  // patch
                                                               0x4735, 0x5035, 0x0381,          // block
                                                               0x4558}));
            EXPECT_EQ(sim.count("execute"), 1);
            EXPECT_EQ(count_of(router, kOperational), 1);
            expect_sound_frames(sim, "ok");
            EXPECT_TRUE(sim.memory(kPatchAddress, patch.size()) == patch);
            EXPECT_TRUE(sim.memory(kChipcfgAddress, LAL_CHIPCFG_SIZE) == chipcfg_bytes());
        });
    }
}

}  // namespace
}  // namespace gnss_test
