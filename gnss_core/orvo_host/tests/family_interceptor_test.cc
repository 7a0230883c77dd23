// The chip-family interceptors on their transports: the LAL runs on a pty (UART), the
// simulated SPI device, the simulated chip driver or the slim-SPI nodes of the simulated
// modem, a test peer plays the chip on the node's other end, and a local user hears what the
// users hear.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <platform/gnss_sim_chip.h>
#include <platform/gnss_sim_modem.h>

#include "betp/betp_send.h"
#include "codec/osp_codec.h"
#include "codec/osp_messages.h"
#include "config/lal_config.h"
#include "interceptors/family_interceptors.h"
#include "interceptors/lal_interceptor.h"
#include "lal/lal_router.h"
#include "lal/lal_state.h"
#include "lal/lal_state_internal.h"
#include "tests/lal_test_support.h"
#include "util/config_mgr.h"
#include "util/time_util.h"
#include "util/xport/xport.h"
#include "zelmar/zel_common.h"
#include "zelmar/zel_fault.h"

namespace gnss_test {
namespace {

namespace sim = platform::gnss;

constexpr uint16_t kPeekReq = 3, kPeekRsp = 4, kPokeReq = 5, kLegacyFault = 8, kBlcReq = 9, kBlcRsp = 10;
constexpr uint16_t kFaultReport = 264, kFactoryReset = 384;
constexpr uint16_t kMemdumpReq = 641, kMemdumpChunk = 642;
constexpr uint16_t kPosReq4 = 1125;  // an ordinary message that goes to the chip

// The chip's end of a device node: frames the library wrote, and frames sent as the chip.
class ChipPeer {
public:
    explicit ChipPeer(int fd) : fd_(dup(fd)) {
        reader_ = std::thread([this] { read_loop(); });
    }
    ~ChipPeer() {
        stop_ = true;
        reader_.join();
        close(fd_);
    }
    std::vector<Received> got() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return got_;
    }
    std::vector<Received> got(unsigned proto, uint16_t msgid) const {
        std::vector<Received> out;
        for (const auto& r : got())
            if (r.proto == proto && r.msgid == msgid) out.push_back(r);
        return out;
    }
    // Sent as chip output, framed for the configured device port.
    void send(unsigned proto, uint16_t msgid, const void* structure, uint32_t length) {
        std::vector<uint8_t> frame(BETP_FRAME_BUFFER);
        uint32_t n = 0;
        ASSERT_EQ(betp_encode_for_send(proto, structure, length, msgid, OSP_DIR_OUTPUT, frame.data(), &n, BETP_SEQ_NONE),
                  0);
        ASSERT_EQ(write(fd_, frame.data(), n), static_cast<ssize_t>(n));
    }

private:
    void read_loop() {
        std::vector<uint8_t> buffer;
        while (!stop_) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
            uint8_t chunk[4096];
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0) {
                usleep(20000);
                continue;
            }
            buffer.insert(buffer.end(), chunk, chunk + n);
            std::vector<Received> frames;
            take_frames(buffer, frames);
            std::lock_guard<std::mutex> lock(mutex_);
            got_.insert(got_.end(), frames.begin(), frames.end());
        }
    }
    int fd_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<Received> got_;
};

// The log lines recorded so far, and a wait for one of them.
struct Log {
    RouterRecorder* router = new RouterRecorder;  // kept while the LAL runs
    std::vector<std::string> lines() const { return router->log_texts(); }
    bool has(const std::string& line) const {
        const auto t = lines();
        return std::find(t.begin(), t.end(), line) != t.end();
    }
    bool wait(const std::string& line, int timeout_ms = 20000) const {
        return eventually([&] { return has(line); }, timeout_ms);
    }
    // Lines starting with `prefix`.
    size_t count(const std::string& prefix) const {
        const auto t = lines();
        return static_cast<size_t>(
            std::count_if(t.begin(), t.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
};

// The host configuration of one device port with nothing to load.
lal_device_config_t& device_config(int type, int port_type) {
    lal_host_config_t* c = lal_get_host_config();
    lal_device_config_t& dev = c->device_cfg;
    dev.type = type;
    memset(&dev.data_port, 0, sizeof dev.data_port);
    memset(&dev.control_port, 0, sizeof dev.control_port);
    dev.data_port.type = port_type;
    dev.num_patches = 0;
    dev.gnss_start_options = 0;
    c->user_config.num_ports = 0;
    return dev;
}

// Starts the LAL on the configured port and waits for OPERATIONAL. Waiting for the device
// op-state holds device-bound messages while it is disabled (as in MEM_DUMP).
void start_lal(bool wait_for_device_opstate = true) {
    ASSERT_TRUE(LAL_Start(wait_for_device_opstate));
    LAL_StartCompleted();
    ASSERT_TRUE(eventually([] { return lal_state_current() == LAL_STATE_OPERATIONAL; }));
}

void configure_chip_driver(int type = 17) {
    lal_host_config_t* c = lal_get_host_config();
    device_config(type, LAL_PORT_SHMIPC).data_port.port.shmipc.device = lal_config_keep_text(c, "/dev/gnss_zeldrv");
}

void configure_slim_spi() {
    lal_host_config_t* c = lal_get_host_config();
    lal_port_config_t& port = device_config(17, LAL_PORT_ZELSLIM).data_port;
    port.port.zelslim.pcie_device = lal_config_keep_text(c, "/dev/gnss_ipc");
    port.port.zelslim.spi_device = lal_config_keep_text(c, "/dev/gnss_slim_spi");
    port.port.zelslim.shmipc_device = lal_config_keep_text(c, "/dev/gnss_shmipc");
}

std::vector<std::string> interceptor_names() {
    std::vector<std::string> names;
    for (uint32_t i = 0; lal_router_interceptor_at(i); i++) names.push_back(lal_router_interceptor_at(i)->name);
    return names;
}

std::vector<uint8_t> bytes_of(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

// Each data port type installs its family's record between "FactoryReset" and "pos_req";
// the chip driver's device-error callback follows the chip type.
TEST(FamilyInterceptors, EachPortTypeInstallsItsFamily) {
    struct Case {
        int port_type;
        int device_type;
        const char* family;
        void (*device_error)(const char*);
    };
    const Case cases[] = {
        {LAL_PORT_UART, 14, "Pellam", nullptr},
        {LAL_PORT_SPI, 14, "SPI", nullptr},
        {LAL_PORT_SHMIPC, 17, "ZelPeekPoke", zelmar_device_error},
        {LAL_PORT_SHMIPC, 4, "ZelPeekPoke", T003_T004_device_error},
        {LAL_PORT_ZELSLIM, 17, "SLIM_SPI", slim_spi_device_error},
        {LAL_PORT_CHPP, 17, "SLIM_SPI", slim_spi_device_error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        const ChildResult r = run_isolated([&] {
            reset_gnss_state();
            device_config(c.device_type, c.port_type);
            lal_router_init();
            initialize_lal_interceptors();
            const auto names = interceptor_names();
            ASSERT_GE(names.size(), 3u);
            EXPECT_EQ(names[0], "FactoryReset");
            EXPECT_EQ(names[1], c.family);
            EXPECT_EQ(names.back(), "pos_req");
            EXPECT_EQ(lal_router_interceptor_at(1)->device_error, c.device_error);
        });
        EXPECT_EQ(r.status, 0);
    }
}

// UART: a factory reset reaches the chip and is a device error; a legacy fault report is a
// hard fault at its third word and still reaches the users.
TEST(FamilyInterceptors, PellamOnAUart) {
    VendorRoot root;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    root.mkdirs("/dev");
    ASSERT_EQ(symlink(ptsname(master), root.host("/dev/ttyGNSS1").c_str()), 0);
    const ChildResult r = run_lal_scenario([&] {
        reset_gnss_state();
        Log log;
        lal_host_config_t* c = lal_get_host_config();
        lal_device_config_t& dev = device_config(14, LAL_PORT_UART);
        dev.data_port.port.uart.device = lal_config_keep_text(c, "/dev/ttyGNSS1");
        dev.data_port.port.uart.betp_baud = 115200;
        start_lal();
        LocalUser user(0);
        ChipPeer chip(master);

        common_legacy_fault_t fault = {};
        fault.word2 = 0xBEEF;
        snprintf(fault.text, sizeof fault.text, "bus fault");
        chip.send(KAXO_PARSER_COMMON, kLegacyFault, &fault, sizeof fault);
        ASSERT_TRUE(log.wait("Hardfault at 0x0000beef!"));
        EXPECT_TRUE(log.wait("Hard fault"));
        ASSERT_TRUE(eventually([&] { return user.got(KAXO_PARSER_COMMON, kLegacyFault).size() == 1; }));
        EXPECT_EQ(user.got(KAXO_PARSER_COMMON, kLegacyFault)[0].data, bytes_of(&fault, sizeof fault));
        // The device error reloads the chip: back to OPERATIONAL a second time.
        ASSERT_TRUE(eventually([&] { return log.count("state: CODELOAD->OPERATIONAL") == 2; }));

        common_factory_reset_t reset = {0};
        LAL_SendBETP(&reset, sizeof reset, KAXO_PARSER_COMMON, kFactoryReset);
        ASSERT_TRUE(eventually([&] { return chip.got(KAXO_PARSER_COMMON, kFactoryReset).size() == 1; }));
        EXPECT_TRUE(log.wait("Commanded Factory Reset"));
        EXPECT_TRUE(eventually([&] { return log.count("state: OPERATIONAL->UNUSABLE") == 2; }));
    });
    close(master);
    EXPECT_EQ(r.status, 0);
}

bool is_word_line(const std::string& line) {
    if (line.empty() || line.size() % 9 != 0) return false;
    for (size_t i = 0; i < line.size(); i++)
        if (i % 9 == 8 ? line[i] != ' ' : !isxdigit(static_cast<unsigned char>(line[i]))) return false;
    return true;
}

// Chip driver: peek, poke and boot-loader command requests are run on the driver's boot
// commands and never reach the chip; the users hear the peek and BLC replies. A factory
// reset still reaches the chip.
TEST(FamilyInterceptors, ZelPeekPokeOnTheChipDriver) {
    VendorRoot root;
    const ChildResult r = run_lal_scenario([] {
        reset_gnss_state();
        Log log;
        sim::SimChipDriver& driver = scenario_sim<sim::SimChipDriver>();
        const uint32_t words[3] = {0x11111111, 0x22222222, 0x33333333};
        driver.memory().write(0x1000, reinterpret_cast<const uint8_t*>(words), sizeof words);
        configure_chip_driver();
        start_lal();
        LocalUser user(0);
        ChipPeer chip(driver.peer());
        driver.clear_ioctls();

        // Peek of three words: three reads, three words and 252 zeros.
        common_peek_req_t peek = {0x1000, 3};
        LAL_SendBETP(&peek, sizeof peek, KAXO_PARSER_COMMON, kPeekReq);
        ASSERT_TRUE(eventually([&] { return user.got(KAXO_PARSER_COMMON, kPeekRsp).size() == 1; }));
        common_peek_rsp_t expected;
        memset(&expected, 0, sizeof expected);
        expected.address = 0x1000;
        expected.word_count = 3;
        memcpy(expected.words, words, sizeof words);
        EXPECT_EQ(user.got(KAXO_PARSER_COMMON, kPeekRsp)[0].data, bytes_of(&expected, sizeof expected));
        std::vector<uint32_t> read;
        for (const auto& b : driver.blcs()) read.push_back(b.command == 5 ? b.value1 : 0);
        EXPECT_EQ(read, (std::vector<uint32_t>{0x1000, 0x1004, 0x1008}));
        EXPECT_TRUE(log.wait("ZEL_PEEK addr:0x00001000 words:3"));
        EXPECT_TRUE(log.wait("11111111 22222222 33333333 "));

        // Pokes: none for 0 words (and no word line), eight words to a line.
        struct Poke {
            uint32_t address;
            std::vector<uint32_t> words;
            std::vector<std::string> lines;
        };
        const Poke pokes[] = {
            {0x2000, {}, {}},
            {0x3000,
             {1, 2, 3, 4, 5, 6, 7, 8, 0xAAAA0009},
             {"00000001 00000002 00000003 00000004 00000005 00000006 00000007 00000008 ", "aaaa0009 "}},
        };
        for (const Poke& p : pokes) {
            SCOPED_TRACE(p.address);
            const size_t blcs = driver.blcs().size();
            common_poke_req_t poke;
            memset(&poke, 0, sizeof poke);
            poke.address = p.address;
            poke.word_count = static_cast<uint8_t>(p.words.size());
            std::copy(p.words.begin(), p.words.end(), poke.words);
            LAL_SendBETP(&poke, sizeof poke, KAXO_PARSER_COMMON, kPokeReq);
            char header[64];
            snprintf(header, sizeof header, "ZEL_POKE addr:0x%08x words:%zu", p.address, p.words.size());
            ASSERT_TRUE(log.wait(header));
            ASSERT_TRUE(eventually([&] { return driver.blcs().size() == blcs + p.words.size(); }));
            for (size_t i = 0; i < p.words.size(); i++) EXPECT_EQ(driver.memory().word(p.address + 4 * i), p.words[i]);
            std::vector<std::string> word_lines;
            const auto t = log.lines();
            for (auto it = std::find(t.begin(), t.end(), header) + 1; it != t.end() && is_word_line(*it); ++it)
                word_lines.push_back(*it);
            EXPECT_EQ(word_lines, p.lines);
        }

        // A boot-loader command: its result goes back to the users with the request's fields.
        common_blc_req_t blc = {5, 0x0007, 0x1004, 0x99};
        LAL_SendBETP(&blc, sizeof blc, KAXO_PARSER_COMMON, kBlcReq);
        ASSERT_TRUE(eventually([&] { return user.got(KAXO_PARSER_COMMON, kBlcRsp).size() == 1; }));
        const common_blc_rsp_t answer = {5, 0x0007, 0x1004, 0x99, 0x22222222};
        EXPECT_EQ(user.got(KAXO_PARSER_COMMON, kBlcRsp)[0].data, bytes_of(&answer, sizeof answer));
        EXPECT_TRUE(log.wait("BLC REQ cmdid:0x0005 flags:0x0007 param1:0x00001004 param2:0x00000099 rsp:0x22222222"));

        // None of them reached the chip; an ordinary message after them does.
        osp_pos_req_4_t pos = {};
        LAL_SendBETP(&pos, sizeof pos, KAXO_PARSER_OSP, kPosReq4);
        ASSERT_TRUE(eventually([&] { return chip.got(KAXO_PARSER_OSP, kPosReq4).size() == 1; }));
        for (uint16_t id : {kPeekReq, kPokeReq, kBlcReq}) EXPECT_TRUE(chip.got(KAXO_PARSER_COMMON, id).empty()) << id;

        // A factory reset goes to the chip and through FACTORY_RESET to a new load.
        common_factory_reset_t reset = {0};
        LAL_SendBETP(&reset, sizeof reset, KAXO_PARSER_COMMON, kFactoryReset);
        ASSERT_TRUE(eventually([&] { return chip.got(KAXO_PARSER_COMMON, kFactoryReset).size() == 1; }));
        EXPECT_TRUE(log.wait("ZEL Factory Reset"));
        EXPECT_TRUE(eventually([&] { return log.count("state: OPERATIONAL->FACTORY_RESET") == 1; }));
        EXPECT_TRUE(eventually([&] { return log.count("state: CODELOAD->OPERATIONAL") == 2; }));
    });
    EXPECT_EQ(r.status, 0);
}

std::vector<uint8_t> word_answer(uint32_t value) {
    std::vector<uint8_t> r = {9, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; i++) r[3 + i] = static_cast<uint8_t>(value >> (8 * i));
    return r;
}

uint64_t boot_time_ns() {
    uint32_t high = 0;
    const uint32_t low = SynTimeGet(&high);
    return (static_cast<uint64_t>(high) << 32 | low) * 1000u;
}

// Slim SPI: BLC requests travel as the modem's boot commands and are answered to the users;
// peek and poke are not this family's and go on to the chip. The RTC read keeps the latch
// the modem answered fastest.
TEST(FamilyInterceptors, SlimSpiBootCommandsThroughTheModem) {
    VendorRoot root;
    const ChildResult r = run_lal_scenario([] {
        reset_gnss_state();
        Log log;
        sim::SimModem& modem = scenario_sim<sim::SimModem>();
        auto& spi = scenario_sim<sim::SimSpiDevice>("/dev/gnss_slim_spi");
        modem.write_cp_memory(0x4000, {0x78, 0x56, 0x34, 0x12});
        configure_slim_spi();
        start_lal();
        LocalUser user(0);
        ChipPeer chip(spi.peer());

        common_blc_req_t blc = {5, 0, 0x4000, 0};
        LAL_SendBETP(&blc, sizeof blc, KAXO_PARSER_COMMON, kBlcReq);
        ASSERT_TRUE(eventually([&] { return user.got(KAXO_PARSER_COMMON, kBlcRsp).size() == 1; }));
        const common_blc_rsp_t answer = {5, 0, 0x4000, 0, 0x12345678};
        EXPECT_EQ(user.got(KAXO_PARSER_COMMON, kBlcRsp)[0].data, bytes_of(&answer, sizeof answer));
        const auto requests = modem.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back(), (std::vector<uint8_t>{9, 14, 0, 0, 5, 0, 0, 0x40, 0, 0, 0, 0, 0, 0}));

        common_peek_req_t peek = {0x4000, 1};
        LAL_SendBETP(&peek, sizeof peek, KAXO_PARSER_COMMON, kPeekReq);
        ASSERT_TRUE(eventually([&] { return chip.got(KAXO_PARSER_COMMON, kPeekReq).size() == 1; }));
        EXPECT_TRUE(user.got(KAXO_PARSER_COMMON, kPeekRsp).empty());
        EXPECT_TRUE(chip.got(KAXO_PARSER_COMMON, kBlcReq).empty());

        // Frequency, then three latches answered after 300, 5 and 150 ms.
        modem.script_reply({word_answer(0x47000000)});
        modem.script_reply({word_answer(100)}, 300);
        modem.script_reply({word_answer(200)}, 5);
        modem.script_reply({word_answer(300)}, 150);
        int32_t latch = 0;
        float frequency = 0;
        uint64_t time = 0, unc = 0;
        const uint64_t before = boot_time_ns();
        ASSERT_TRUE(zelmar_common_get_rtc(&latch, &frequency, &time, &unc));
        const uint64_t after = boot_time_ns();
        EXPECT_EQ(latch, 200);
        EXPECT_EQ(frequency, 32768.0f);
        EXPECT_LT(unc, 75000000u);  // half of the next-fastest round trip
        EXPECT_GE(time, before);
        EXPECT_LE(time, after);

        // No scan dump over shared memory; a reset reboots the CP (boot count, reset,
        // release, boot count) and reloads the chip.
        zelmar_scandump();
        EXPECT_TRUE(log.wait("zelmar_scandump not available for xport_type: 12"));
        ASSERT_TRUE(eventually([&] { return log.count("state: CODELOAD->OPERATIONAL") == 2; }));
        const size_t asked = modem.requests().size();
        zelmar_reset();
        const auto sent = modem.requests();
        ASSERT_GE(sent.size(), asked + 4);
        std::vector<uint8_t> ids;
        for (size_t i = asked; i < asked + 4; i++) ids.push_back(sent[i][0]);
        EXPECT_EQ(ids, (std::vector<uint8_t>{1, 3, 4, 1}));
        EXPECT_TRUE(eventually([&] { return log.count("state: CODELOAD->OPERATIONAL") == 3; }));
    });
    EXPECT_EQ(r.status, 0);
}

// The boot commands on the chip driver without the LAL running: no connection answers -1;
// reset and scan dump use their ioctls and ask for UNUSABLE; the RTC read.
TEST(ZelmarBootCommands, ChipDriverResetScanDumpAndRtc) {
    VendorRoot root;
    const ChildResult r = run_isolated([] {
        reset_gnss_state();
        Log log;
        initialize_lal_logger();
        sim::SimChipDriver& driver = scenario_sim<sim::SimChipDriver>();
        configure_chip_driver();
        EXPECT_EQ(zelmar_send_blc(5, 0, 0, 0), -1);
        EXPECT_EQ(zelmar_peek(0x1000), -1);
        ASSERT_TRUE(lal_open_device_port());

        zelmar_scandump();
        EXPECT_EQ(driver.scandumps(), 1);
        EXPECT_EQ(lal_state_pending(), LAL_STATE_UNUSABLE);
        zelmar_reset();
        EXPECT_EQ(driver.resets(), 1);
        EXPECT_TRUE(log.has("zelmar_reset xport_type: 2"));

        // Frequency 0: false, and only the frequency is written.
        driver.set_rtc({0x42, 0.0f});
        int32_t latch = 7;
        float frequency = 1.0f;
        uint64_t time = 8, unc = 9;
        EXPECT_FALSE(zelmar_common_get_rtc(&latch, &frequency, &time, &unc));
        EXPECT_EQ(frequency, 0.0f);
        EXPECT_EQ(latch, 7);
        EXPECT_EQ(time, 8u);
        EXPECT_EQ(unc, 9u);
        EXPECT_FALSE(zelmar_common_get_rtc(&latch, &frequency, nullptr, &unc));

        driver.set_rtc({0x42, 32768.0f});
        const size_t blcs = driver.blcs().size();
        const uint64_t before = boot_time_ns();
        ASSERT_TRUE(zelmar_common_get_rtc(&latch, &frequency, &time, &unc));
        EXPECT_EQ(latch, 0x42);
        EXPECT_EQ(frequency, 32768.0f);
        EXPECT_GE(time, before);
        EXPECT_LE(time, boot_time_ns());
        std::vector<uint16_t> commands;
        for (size_t i = blcs; i < driver.blcs().size(); i++) commands.push_back(driver.blcs()[i].command);
        EXPECT_EQ(commands, (std::vector<uint16_t>{36, 35, 35, 35}));
        lal_device_disconnect();
    });
    EXPECT_EQ(r.status, 0);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> files_ending(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> out;
    DIR* d = opendir(folder.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(folder + "/" + name);
    }
    closedir(d);
    return out;
}

void send_chunk(ChipPeer& chip, uint16_t index, const std::string& bytes) {
    static bl_memdump_chunk_t chunk;
    chunk.chunk_index = index;
    chunk.byte_count = static_cast<uint16_t>(bytes.size());
    memcpy(chunk.bytes, bytes.data(), bytes.size());
    chip.send(KAXO_PARSER_BOOTLOADER, kMemdumpChunk, &chunk, static_cast<uint32_t>(4 + bytes.size()));
}

// SPI: a fault report in OPERATIONAL is logged part by part and, a second after the device
// error, the memory dump asks for each region; region 0 comes as three chunks and the end
// marker into one file, region 1 stays silent and ends after 3000 ms.
TEST(FamilyInterceptors, SpiFaultAndMemoryDump) {
    VendorRoot root;
    root.mkdirs("/data/vendor/gps");
    const std::string debug_dir = root.host("/data/vendor/gps");
    const ChildResult r = run_lal_scenario([&] {
        reset_gnss_state();
        Log log;
        config_replace_db("mem_dump_enable", "1", 0);
        auto& spi = scenario_sim<sim::SimSpiDevice>("/dev/gnss_spi");
        device_config(14, LAL_PORT_SPI).data_port.port.spi.device = lal_config_keep_text(lal_get_host_config(), "/dev/gnss_spi");
        start_lal(false);
        LocalUser user(0);
        XPORT_CreateIOWorkers(lal_get_device_xport());  // without a code load nothing reads an SPI link yet

        common_fault_report_t fault;
        memset(&fault, 0, sizeof fault);
        fault.address = 0x00401234;
        fault.fault_type = 1;
        snprintf(fault.text, sizeof fault.text, "pc=1;lr=2;sp=3");
        {
            ChipPeer chip(spi.peer());
            chip.send(KAXO_PARSER_COMMON, kFaultReport, &fault, sizeof fault);
            ASSERT_TRUE(log.wait("Hardfault at 0x00401234!"));
            ASSERT_TRUE(eventually([&] { return user.got(KAXO_PARSER_COMMON, kFaultReport).size() == 1; }));
            EXPECT_EQ(user.got(KAXO_PARSER_COMMON, kFaultReport)[0].data, bytes_of(&fault, sizeof fault));
            const auto t = log.lines();
            const auto at = std::find(t.begin(), t.end(), "Hardfault at 0x00401234!");
            ASSERT_LE(at + 4, t.end());
            EXPECT_EQ(std::vector<std::string>(at + 1, at + 4), (std::vector<std::string>{"pc=1", "lr=2", "sp=3"}));
        }

        // FAULT, the device error, and a second later MEM_DUMP on a new connection.
        ASSERT_TRUE(log.wait("spi_process_fault: SPI memdump code_ram addr:0x100000 length:1048576 "));
        ChipPeer chip(spi.peer());
        ASSERT_TRUE(eventually([&] { return chip.got(KAXO_PARSER_BOOTLOADER, kMemdumpReq).size() == 1; }));
        const bl_memdump_req_t code_ram = {0x00100000, 0x00100000};
        EXPECT_EQ(chip.got(KAXO_PARSER_BOOTLOADER, kMemdumpReq)[0].data, bytes_of(&code_ram, sizeof code_ram));

        // Outside OPERATIONAL a fault report changes nothing.
        chip.send(KAXO_PARSER_COMMON, kFaultReport, &fault, sizeof fault);
        EXPECT_TRUE(log.wait("Hardfault at 0x00401234!, unexpected op_mode, skipped"));

        send_chunk(chip, 1, std::string(100, 'a'));
        send_chunk(chip, 2, std::string(50, 'b'));
        send_chunk(chip, 3, std::string(10, 'c'));
        send_chunk(chip, 0, "");
        ASSERT_TRUE(log.wait("spi_intercept_from_chip: SPI memdump done, code_ram received 160 bytes of requested 1048576"));
        ASSERT_TRUE(eventually([&] { return chip.got(KAXO_PARSER_BOOTLOADER, kMemdumpReq).size() == 2; }));
        const auto data_ram_asked = std::chrono::steady_clock::now();
        const bl_memdump_req_t data_ram = {0x20000000, 0x000C8000};
        EXPECT_EQ(chip.got(KAXO_PARSER_BOOTLOADER, kMemdumpReq)[1].data, bytes_of(&data_ram, sizeof data_ram));
        const auto files = files_ending(debug_dir, "code_ram.bin");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(read_file(files[0]), std::string(100, 'a') + std::string(50, 'b') + std::string(10, 'c'));
        EXPECT_TRUE(user.got(KAXO_PARSER_BOOTLOADER, kMemdumpChunk).empty());
        EXPECT_EQ(log.count("state: MEM_DUMP->"), 0u);

        // The silent region ends after 3000 ms and the chip is loaded again.
        ASSERT_TRUE(log.wait("spi_memdump_timeout_func: SPI memdump timeout, data_ram received 0 bytes of requested 819200",
                             10000));
        EXPECT_GE(std::chrono::steady_clock::now() - data_ram_asked, std::chrono::milliseconds(2900));
        EXPECT_TRUE(log.has("spi_memdump_timeout_func: SPI memdump all done"));
        EXPECT_TRUE(files_ending(debug_dir, "data_ram.bin").empty());
        EXPECT_TRUE(eventually([&] { return log.count("state: MEM_DUMP->CODELOAD") == 1; }));
    });
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace gnss_test
