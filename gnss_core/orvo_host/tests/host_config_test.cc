// The LAL host configuration (defaults, device ports, user ports, patches, debug bytes),
// the carrier variants of the configuration file, and the message filters.

#include "config/lal_config.h"
#include "config/lal_filter.h"
#include "tests/lal_config_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using gnss_test::str;

// Gives the shared fixture the suite name used below; root_ and router_ are members of the base.
class HostConfig : public gnss_test::HostConfigFixture {};

// A port copied into strings so that whole tables compare with ==. An unset port or host appears
// as "(null)", which keeps it distinct from one set to empty text.
struct UserPort {
    std::string name, port, host;
    bool operator==(const UserPort&) const = default;
};

std::vector<UserPort> user_ports(const lal_host_config_t* c) {
    std::vector<UserPort> out;
    for (int i = 0; i < c->user_config.num_ports; i++) {
        const lal_port_config_t& p = c->user_config.ports[i];
        // The type is checked because the next line reads the tcp settings. It is an EXPECT since
        // the ASSERT macros return without a value and cannot be used in a function that returns a
        // vector.
        EXPECT_EQ(p.type, LAL_PORT_TCP_SERVER);
        out.push_back({p.name, str(p.port.tcp.port), str(p.port.tcp.host)});
    }
    return out;
}

// Lets GoogleTest print a readable table when a comparison fails, rather than raw bytes. It has to
// live in the namespace of UserPort to be found.
std::ostream& operator<<(std::ostream& os, const UserPort& p) {
    return os << "{" << p.name << "," << p.port << "," << p.host << "}";
}

TEST_F(HostConfig, WithoutAFileEverythingIsDefault) {
    // A null path and a path to an absent file must give the same defaults. The cast gives both
    // list elements one type; a bare nullptr beside a string literal would not compile.
    for (const char* path : {static_cast<const char*>(nullptr), "/vendor/etc/gnss/absent.cfg"}) {
        read_config(path);
        const lal_host_config_t* c = lal_get_host_config();
        EXPECT_STREQ(c->wakelock_name, "gnss");
        const lal_port_config_t& data = c->device_cfg.data_port;
        EXPECT_EQ(data.type, LAL_PORT_SHMIPC);
        EXPECT_STREQ(data.name, "SHMIPC");
        EXPECT_STREQ(data.port.shmipc.device, "/dev/gnss_ipc");
        EXPECT_EQ(data.port.shmipc.realtime, 0);
        EXPECT_EQ(user_ports(c), (std::vector<UserPort>{{"Target", "0", "@GNSSND"}}));
        EXPECT_EQ(c->device_cfg.gnss_device_patch_location, 2);
        // An ASSERT, because the next lines index patches[0]. The default is one entry with
        // address 0 and no file, not an empty list.
        ASSERT_EQ(c->device_cfg.num_patches, 1);
        EXPECT_EQ(c->device_cfg.patches[0].address, 0u);
        EXPECT_EQ(c->device_cfg.patches[0].file, nullptr);
        EXPECT_EQ(c->device_cfg.gnss_device_locations_chipcfg, 0x200004u);
        EXPECT_EQ(std::vector<uint8_t>(c->debug_bytes, c->debug_bytes + LAL_DEBUG_BYTES),
                  std::vector<uint8_t>(LAL_DEBUG_BYTES, 1));
        EXPECT_EQ(c->debug_settings_given, 0);
        EXPECT_EQ(c->debug_console, 0);
        EXPECT_EQ(c->debug_syslog, 0);
    }
    EXPECT_TRUE(logged("config filename null or file not present."));
    EXPECT_TRUE(logged("Reading config from /vendor/etc/gnss/absent.cfg"));
}

// If the error message for the bad value caused the setting to be parsed again, logging would call
// itself without end. The wakelock name on the following line shows that the rest of the file is
// still read.
TEST_F(HostConfig, UnparseableInstantLoggingSettingIsReadOnce) {
    // Every log line reads this setting, and a value that does not parse is itself logged.
    const lal_host_config_t* c = read("force_instant_logging=1,x\nwakelock_name=w\n");
    EXPECT_STREQ(c->wakelock_name, "w");
    EXPECT_TRUE(logged("Unable to Parse Key force_instant_logging using retrived Value 1,x into an int, Please double "
                       "check your Configuration!!!\n"));
}

// Named ports come first in file order, then the default Target unless a port already has that
// name, then the ISM port. An ISM value of 7000 becomes port "7000" with an empty host, while
// "@ism_stream" becomes the host of port "0".
TEST_F(HostConfig, UserPortTable) {
    struct Case {
        const char* what;
        std::string cfg;
        std::vector<UserPort> ports;
    };
    const Case cases[] = {
        {"a named Target suppresses the default",
         "user_ports_tcp_name=Target\nuser_ports_tcp_port=7001\nuser_ports_tcp_host=\n",
         {{"Target", "7001", ""}}},
        {"two named ports and an ISM TCP port give four",
         "user_ports_tcp_name=Tool\nuser_ports_tcp_port=7100\nuser_ports_tcp_host=\n"
         "user_ports_tcp_name=Logger\nuser_ports_tcp_port=0\nuser_ports_tcp_host=@gnss_logger\n"
         "caplay_port_tcp_port=7000\n",
         {{"Tool", "7100", ""}, {"Logger", "0", "@gnss_logger"}, {"Target", "0", "@GNSSND"}, {"ISM", "7000", ""}}},
        {"an ISM socket name is the host of port 0", "caplay_port_tcp_port=@ism_stream\n",
         {{"Target", "0", "@GNSSND"}, {"ISM", "0", "@ism_stream"}}},
        {"a name without port or host keeps them unset", "user_ports_tcp_name=Bare\n",
         {{"Bare", "(null)", "(null)"}, {"Target", "0", "@GNSSND"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(user_ports(read(c.cfg)), c.ports) << c.what;
}

// The limit applies to the named, default and ISM ports together. Of 40 named ports p0 to p31 fill
// the 32 slots; p32 is the first to be refused, and Target and ISM are turned away afterwards,
// each with its own log line.
TEST_F(HostConfig, UserPortsStopAtThirtyTwo) {
    std::string cfg;
    for (int i = 0; i < 40; i++) cfg += "user_ports_tcp_name=p" + std::to_string(i) + "\nuser_ports_tcp_port=0\n";
    cfg += "caplay_port_tcp_port=7000\n";
    const lal_host_config_t* c = read(cfg);
    ASSERT_EQ(c->user_config.num_ports, LAL_MAX_USER_PORTS);
    EXPECT_STREQ(c->user_config.ports[31].name, "p31");
    EXPECT_TRUE(logged("error: too many user ports, p32 not added"));
    EXPECT_TRUE(logged("error: too many user ports, Target not added"));
    EXPECT_TRUE(logged("error: too many user ports, ISM not added"));

    // 31 named ports leave room for the default one only.
    cfg.clear();
    // A name alone is enough to take a slot. p0 to p30 use indexes 0 to 30, Target gets index 31,
    // and the ISM port no longer fits.
    for (int i = 0; i < 31; i++) cfg += "user_ports_tcp_name=p" + std::to_string(i) + "\n";
    c = read(cfg + "caplay_port_tcp_port=7000\n");
    ASSERT_EQ(c->user_config.num_ports, LAL_MAX_USER_PORTS);
    EXPECT_STREQ(c->user_config.ports[31].name, "Target");
}

TEST_F(HostConfig, PatchesAndStartOptions) {
    // Several patches name each key several times; reading them must not trip the
    // duplicate-key rule (which would end this process).
    const std::string two_patches =
        "gnss_device_patch_address=0x100000\ngnss_device_patch_file=/vendor/firmware/gnss_a.bin\n"
        "gnss_device_patch_address=0x180000\ngnss_device_patch_file=/vendor/firmware/gnss_b.bin\n";
    const lal_host_config_t* c = read(two_patches);
    // Naming patches in the file gives location 0, where a configuration without them has 2. The
    // two listed patches also replace the default entry, so the count is 2 and not 3.
    EXPECT_EQ(c->device_cfg.gnss_device_patch_location, 0);
    ASSERT_EQ(c->device_cfg.num_patches, 2);
    EXPECT_EQ(c->device_cfg.patches[1].address, 0x180000u);
    EXPECT_STREQ(c->device_cfg.patches[1].file, "/vendor/firmware/gnss_b.bin");
    EXPECT_TRUE(logged("Added Patch: address:0x100000 filename:/vendor/firmware/gnss_a.bin"));

    // Start option 1 keeps the single default patch, while option 2 leaves none, even when the
    // file lists two. A patch location of 5 also leaves the list empty, without any start option.
    struct Case {
        std::string cfg;
        int patches;
    };
    const Case cases[] = {
        {"gnss_start_options=2\n", 0},
        {"gnss_start_options=1\n", 1},
        {"gnss_start_options=2\n" + two_patches, 0},
        {"gnss_device_patch_location=5\n", 0},
    };
    for (const auto& k : cases) EXPECT_EQ(read(k.cfg)->device_cfg.num_patches, k.patches) << k.cfg;
}

TEST_F(HostConfig, DebugBytesStayInTheirRanges) {
    std::string many;
    // Builds "100,101,...,139": 40 values, more than Filter1 has room for, with a comma before
    // each one but the first.
    for (int i = 0; i < 40; i++) many += (i ? "," : "") + std::to_string(100 + i);
    const lal_host_config_t* c =
        read("KaxoInternalDebug_Filter1=" + many + "\nKaxoInternalDebug_Filter2=7,8\ndebug_enable=0x105\n");
    // debug_enable fills byte 0 alone: 0x105 keeps its low 8 bits, 0x05. Filter1 fills bytes 1 to
    // 26, so its 26 values run from 100 to 125 and the other 14 are dropped instead of spilling
    // into Filter2's bytes.
    EXPECT_EQ(c->debug_bytes[0], 5);     // low 8 bits
    EXPECT_EQ(c->debug_bytes[1], 100);
    EXPECT_EQ(c->debug_bytes[26], 125);  // Filter1 ends at byte 26 ...
    EXPECT_EQ(c->debug_bytes[27], 7);    // ... and Filter2 starts at 27
    EXPECT_EQ(c->debug_bytes[28], 8);
    // Filter2 gave two values for bytes 27 and 28, so the bytes after them keep the default of 1.
    EXPECT_EQ(c->debug_bytes[29], 1);
    EXPECT_EQ(c->debug_bytes[51], 1);
    EXPECT_EQ(c->debug_settings_given, 1);
    // The count logged is that of the values stored, 26, not of the 40 given.
    EXPECT_TRUE(logged("FILTER1: TokenCount=26\n"));
    EXPECT_TRUE(logged("FILTER2: TokenCount=2\n"));
}

// Each read below sets up one kind of port and checks it. The references data, ctl and gpio point
// into the configuration, so they are used only up to the next read.
TEST_F(HostConfig, DevicePorts) {
    // UART data and control ports, then GPIO lines over the control port.
    lal_host_config_t* c = read(
        "gnss_device_data_port_uart_present=1\ngnss_device_data_port_uart_flow_control=TRUE\n"
        "gnss_device_data_port_uart_device=/dev/ttyGNSS0\ngnss_device_data_port_uart_baud_patch=115200\n"
        "gnss_device_data_port_uart_baud_betp=921600\n"
        "gnss_device_control_port_uart_present=1\ngnss_device_control_port_uart_device=/dev/ttyGNSS1\n"
        "gnss_device_control_port_uart_chip_wake_F=RTS\ngnss_device_control_port_uart_host_wake=cts\n"
        "gnss_device_control_port_uart_reset=bogus\n"
        "debug_console=1\nwakelock_name=gnss_chip\ngnss_device_locations_entry=0x40\n"
        "gnss_device_locations_chipcfg=0x300004\n");
    const auto& data = c->device_cfg.data_port.port.uart;
    EXPECT_EQ(c->device_cfg.data_port.type, LAL_PORT_UART);
    EXPECT_EQ(data.flow_control, 1);
    EXPECT_STREQ(data.device, "/dev/ttyGNSS0");
    EXPECT_EQ(data.patch_baud, 115200);
    EXPECT_EQ(data.betp_baud, 921600);
    const auto& ctl = c->device_cfg.control_port.port.uart;
    EXPECT_EQ(c->device_cfg.control_port.type, LAL_PORT_UART);
    EXPECT_STREQ(ctl.device, "/dev/ttyGNSS1");
    // Line names match in either case. The flag is 1 for the chip wake key with the _F suffix and
    // also for the host wake key without it.
    EXPECT_EQ(ctl.chip_wake.line, LAL_UART_LINE_RTS);
    EXPECT_EQ(ctl.chip_wake.flag, 1);
    EXPECT_EQ(ctl.host_wake.line, LAL_UART_LINE_CTS);
    EXPECT_EQ(ctl.host_wake.flag, 1);
    // A name that is not a known line falls back to DTR with the flag clear, instead of failing
    // the whole read.
    EXPECT_EQ(ctl.reset.line, LAL_UART_LINE_DTR);
    EXPECT_EQ(ctl.reset.flag, 0);
    EXPECT_EQ(c->debug_console, 1);
    EXPECT_STREQ(c->wakelock_name, "gnss_chip");
    EXPECT_EQ(c->device_cfg.gnss_device_locations_entry, 0x40);
    EXPECT_EQ(c->device_cfg.gnss_device_locations_chipcfg, 0x300004u);

    c = read("gnss_device_control_port_gpio_present=1\n"
             "gnss_device_control_port_gpio_chip_wake=/sys/class/gpio/gpio17/value\n"
             "gnss_device_control_port_gpio_host_wake_F=/sys/class/gpio/gpio18/value\n");
    // For GPIO the flag follows the key: chip_wake without _F gives 0, host_wake_F gives 1. The
    // reset line is not named in the file, so its path is null.
    const auto& gpio = c->device_cfg.control_port.port.gpio;
    EXPECT_EQ(c->device_cfg.control_port.type, LAL_PORT_GPIO);
    EXPECT_STREQ(gpio.chip_wake.path, "/sys/class/gpio/gpio17/value");
    EXPECT_EQ(gpio.chip_wake.flag, 0);
    EXPECT_STREQ(gpio.host_wake.path, "/sys/class/gpio/gpio18/value");
    EXPECT_EQ(gpio.host_wake.flag, 1);
    EXPECT_EQ(gpio.reset.path, nullptr);

    // A later kind overwrites the data port; the defaults of CHPP and slim SPI.
    c = read("gnss_device_data_port_chpp_present=1\ngnss_device_data_port_tcp_present=1\n"
             "gnss_device_data_port_tcp_host=127.0.0.1\ngnss_device_data_port_tcp_port=7500\n");
    EXPECT_EQ(c->device_cfg.data_port.type, LAL_PORT_TCP);
    EXPECT_STREQ(c->device_cfg.data_port.name, "TCP chip connection");
    EXPECT_STREQ(c->device_cfg.data_port.port.tcp.host, "127.0.0.1");
    // The TCP port is kept as text, hence the string comparison.
    EXPECT_STREQ(c->device_cfg.data_port.port.tcp.port, "7500");
    // With only the present key given, all three CHPP device paths come from the defaults.
    c = read("gnss_device_data_port_chpp_present=1\n");
    EXPECT_STREQ(c->device_cfg.data_port.port.chpp.pcie_device, "/dev/gnss_boot");
    EXPECT_STREQ(c->device_cfg.data_port.port.chpp.spi_device, "/dev/gnss_ipc");
    EXPECT_STREQ(c->device_cfg.data_port.port.chpp.shmipc_device, "/dev/gnss_dump");
    c = read("gnss_device_data_port_zelslim_present=1\ngnss_device_data_port_zelslim_spi_device=/dev/spidev1.0\n");
    EXPECT_EQ(c->device_cfg.data_port.type, LAL_PORT_ZELSLIM);
    EXPECT_STREQ(c->device_cfg.data_port.port.zelslim.spi_device, "/dev/spidev1.0");
    // Only the SPI device was named, so the other path is still the default one.
    EXPECT_STREQ(c->device_cfg.data_port.port.zelslim.shmipc_device, "/dev/gnss_dump");

    // A port that changes kind keeps nothing of the old kind's settings.
    c = read("gnss_device_data_port_uart_present=1\n");
    // The read just before set up a slim SPI port, so leftovers of that kind would show here as a
    // baud rate other than 0 or a device that is not null.
    EXPECT_EQ(c->device_cfg.data_port.port.uart.betp_baud, 0);
    EXPECT_EQ(c->device_cfg.data_port.port.uart.device, nullptr);
    c = read("gnss_device_data_port_shmipc_present=1\ngnss_device_data_port_shmipc_realtime=1\n");
    // The default data port is SHMIPC already, so asking for SHMIPC changes realtime and leaves
    // the device path in place.
    EXPECT_STREQ(c->device_cfg.data_port.port.shmipc.device, "/dev/gnss_ipc");  // the default kept
    EXPECT_EQ(c->device_cfg.data_port.port.shmipc.realtime, 1);
}

// The whole name must match, in any case: "rtsx" is not taken for RTS. Unknown, empty and null
// names all give 0, the value of DTR. The plain numbers also pin the values of the line constants.
TEST_F(HostConfig, UartControlLineNames) {
    const std::pair<const char*, int> cases[] = {{"dtr", 0}, {"RTS", 1}, {"rts", 1}, {"Cts", 2},
                                                 {"", 0},    {"rtsx", 0}, {nullptr, 0}};
    for (const auto& [name, line] : cases) EXPECT_EQ(getUartControlLine(name), line) << str(name);
}

TEST_F(HostConfig, TextPoolKeepsEachTextOnceAndRefusesOverflow) {
    lal_host_config_t* c = lal_get_host_config();
    read_config(nullptr);
    const char* a = lal_config_keep_text(c, "/dev/ttyGNSS0");
    // An equal text gives back the pointer already handed out instead of using more of the pool.
    // The next line passes the pool's own pointer, which must come back unchanged.
    EXPECT_EQ(lal_config_keep_text(c, "/dev/ttyGNSS0"), a);
    EXPECT_EQ(lal_config_keep_text(c, a), a);
    // LAL_CONFIG_TEXT_POOL characters and the terminator need one byte more than that constant.
    // The refused text comes back as "", not null, so callers can still read it as a string.
    const std::string big(LAL_CONFIG_TEXT_POOL, 'x');
    EXPECT_STREQ(lal_config_keep_text(c, big.c_str()), "");
    EXPECT_LE(c->texts.used, sizeof c->texts.bytes);
}

// Each case sets carrier properties, places variant files beside the configuration file and checks
// which path is chosen. A variant is the base name with _CA, _KDI or _CDMA put before the dot, and
// it is chosen only if that file exists.
TEST_F(HostConfig, CarrierVariantOfTheConfigurationFile) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> properties;
        std::vector<std::string> files;  // beside gps.cfg
        std::string path;
        std::string expected;
    };
    const std::string cfg = gnss_test::kGpsCfg;
    const std::string dir = "/vendor/etc/gnss/";
    // 123 + "_KDI" fits 128 characters with room for nothing else; 124 does not fit.
    const std::string fits = "/vendor/etc/" + std::string(103, 'd') + "/gps.cfg";
    // 12 + 104 + 8 gives 124 characters. Adding "_KDI" makes 128, which leaves no room for the
    // terminator in 128 bytes, so the original path is expected back.
    const std::string too_long = "/vendor/etc/" + std::string(104, 'e') + "/gps.cfg";
    // The CDMA cases need a code right after a slash: "VZW/x" and "/xVZW" both fail, although
    // gps_CDMA.cfg is there to be found. When the CA and KDI rules both match and both files
    // exist, KDI wins. A path without a dot has no place for the suffix and is returned as it is.
    std::vector<Case> cases = {
        {"no carrier", {}, {"gps_CA.cfg"}, cfg, cfg},
        {"CA by country code", {{"ro.carrier.country_code", "Canada"}}, {"gps_CA.cfg"}, cfg, dir + "gps_CA.cfg"},
        {"CA by ISO code", {{"ro.carrier.countryiso_code", "CA"}}, {"gps_CA.cfg"}, cfg, dir + "gps_CA.cfg"},
        {"KDI", {{"ro.carrier.sales_code", "KDI"}}, {"gps_KDI.cfg"}, cfg, dir + "gps_KDI.cfg"},
        {"KDI without its file", {{"ro.carrier.sales_code", "KDI"}}, {}, cfg, cfg},
        {"network code alone selects nothing", {{"ro.carrier.network_code", "VZW"}}, {"gps_CDMA.cfg"}, cfg, cfg},
        {"CDMA code at the very start", {{"persist.sys.carrier_network_path", "VZW/x"}}, {"gps_CDMA.cfg"}, cfg, cfg},
        {"CDMA code not after a slash", {{"persist.sys.carrier_network_path", "/xVZW"}}, {"gps_CDMA.cfg"}, cfg, cfg},
        {"later rule wins", {{"ro.carrier.countryiso_code", "CA"}, {"ro.carrier.sales_code", "KDI"}},
         {"gps_CA.cfg", "gps_KDI.cfg"}, cfg, dir + "gps_KDI.cfg"},
        {"path without a dot", {{"ro.carrier.sales_code", "KDI"}}, {}, "/vendor/etc/gnss/gps", "/vendor/etc/gnss/gps"},
        {"candidate of 127 characters", {{"ro.carrier.sales_code", "KDI"}}, {}, fits,
         fits.substr(0, fits.size() - 4) + "_KDI.cfg"},
        {"candidate would not fit 128 characters", {{"ro.carrier.sales_code", "KDI"}}, {}, too_long, too_long},
    };
    // One case per code, each as the last part of a network path such as "/carrier/VZW", which
    // puts the slash in front of the code.
    for (const char* code : {"VZW", "SPR", "USC", "BST", "VMU", "XAS", "CCT", "CHA", "TFV", "ACG", "LRA", "VPP"})
        cases.push_back({code, {{"persist.sys.carrier_network_path", std::string("/carrier/") + code}},
                         {"gps_CDMA.cfg"}, cfg, dir + "gps_CDMA.cfg"});
    // Both long paths' candidates exist; only the one that fits may be built.
    root_.write(fits.substr(0, fits.size() - 4) + "_KDI.cfg", "x=1\n");
    root_.write(too_long.substr(0, too_long.size() - 4) + "_KDI.cfg", "x=1\n");
    for (const auto& c : cases) {
        // Properties and variant files outlive a case, so both are cleared first; otherwise an
        // earlier KDI setting or file could decide a later case. The result of std::remove is
        // ignored because a file may not be there. The two long-path files lie in other folders
        // and stay.
        platform::properties::reset();
        for (const auto& [name, value] : c.properties) platform::properties::set(name, value);
        for (const char* f : {"gps_CA.cfg", "gps_KDI.cfg", "gps_CDMA.cfg"}) std::remove(root_.host(dir + f).c_str());
        for (const auto& f : c.files) root_.write(dir + f, "x=1\n");
        EXPECT_EQ(check_for_custom_configfile(c.path.c_str()), c.expected) << c.what;
    }
    EXPECT_TRUE(logged("check_for_custom_configfile: custom config file not found, use: /vendor/etc/gnss/gps.cfg"));
}

// The steps share one filter and build on each other, so their order matters: each one changes the
// filter and then checks what it lets through.
TEST(LalFilter, Operations) {
    lal_filter_t* f = LAL_Init_Filter();
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::tuple<unsigned, uint32_t, int>> expect;  // proto, id, filtered
    };
    // A new filter blocks protocol 4 and passes the others tried. Ids are cut to 16 bits both when
    // set and when looked up, so 0x10203 and 0x0203 are the same id. Filtering id 7 while protocol
    // 2 is blocked stores nothing, which the next step proves: once the protocol is unblocked, id
    // 7 passes.
    const Step steps[] = {
        {"new filter", [] {}, {{2, 0x1234, 0}, {4, 1, 1}, {4, 0xFFFF, 1}, {6, 1, 0}, {0, 0, 0}, {5, 9, 0}}},
        {"only TGT", [&] { LAL_Filter_Allow_Only_PROTO(f, 3); }, {{3, 0x0102, 0}, {0, 1, 1}, {2, 1, 1}, {4, 1, 1}}},
        {"one TGT id", [&] { LAL_Filter_Msg(f, 3, 0x0102); }, {{3, 0x0102, 1}, {3, 0x0103, 0}}},
        {"ids are 16 bits", [&] { LAL_Filter_Msg(f, 3, 0x10203); }, {{3, 0x0203, 1}, {3, 0x10203, 1}}},
        {"unfilter the first equal id", [&] { LAL_UnFilter_Msg(f, 3, 0x0102); }, {{3, 0x0102, 0}, {3, 0x0203, 1}}},
        {"an id on a blocked protocol is ignored", [&] { LAL_Filter_Msg(f, 2, 7); }, {{2, 7, 1}, {2, 8, 1}}},
        {"unblock OSP", [&] { LAL_UnFilter_PROTO(f, 2); }, {{2, 7, 0}}},
        {"block TGT", [&] { LAL_Filter_PROTO(f, 3); }, {{3, 0x0103, 1}}},
        {"protocols above 5 change nothing", [&] {
             LAL_Filter_PROTO(f, 6);
             LAL_Filter_Msg(f, 200, 1);
             LAL_UnFilter_PROTO(f, 99);
             // Allowing only protocol 6 must not block the rest as a side effect, so id 7 on
             // protocol 2 is still expected to pass.
             LAL_Filter_Allow_Only_PROTO(f, 6);
         },
         {{2, 7, 0}, {6, 1, 0}, {200, 1, 0}}},
    };
    for (const auto& s : steps) {
        s.change();
        for (const auto& [proto, id, filtered] : s.expect)
            EXPECT_EQ(LAL_Is_Filtered(f, proto, id), filtered) << s.what << " proto " << proto << " id " << id;
    }
    LAL_Destroy_Filter(f);
}

// The four calls that change or destroy a filter log the message once each, which makes 4.
// LAL_Is_Filtered adds no fifth line and returns 0 even for protocol 4, which a new filter blocks.
TEST_F(HostConfig, NullFilterIsLoggedAndLetsEverythingThrough) {
    LAL_Filter_PROTO(nullptr, 1);
    LAL_Filter_Msg(nullptr, 1, 1);
    LAL_UnFilter_Msg(nullptr, 1, 1);
    LAL_Destroy_Filter(nullptr);
    EXPECT_EQ(LAL_Is_Filtered(nullptr, 4, 1), 0);
    const auto texts = router_.log_texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "The LAL Filter is NULL"), 4);
}

}  // namespace
