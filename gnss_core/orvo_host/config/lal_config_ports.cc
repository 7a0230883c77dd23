// Device data and control ports of the host configuration. Each port kind has a presence
// key; the handlers of the present kinds run in table order, and a later one overwrites a
// port an earlier one set. A setting without a default keeps the field's current value.

#include "config/lal_config_handlers.h"

#include "util/config_mgr.h"
#include "util/log/lal_log.h"
#include "util/string_util.h"

#include <string.h>

namespace {

// Pairs a presence key with the function that fills one port. A handler in the table writes either
// the data port or the control port, so a data kind and a control kind can be combined.
struct port_handler_t {
    const char* presence_key;
    void (*apply)(lal_host_config_t* config);
};

// The union means something else for each port type: a port that changes type starts from
// cleared settings, so no setting of the new type reads another type's words.
lal_port_config_t& retype(lal_port_config_t& port, int32_t type) {
    // A port already of this type keeps its settings. With only the SHMIPC data key present, the
    // default "/dev/gnss_ipc" from reset_to_defaults survives; if the UART handler ran first, its
    // retype has cleared the device and the SHMIPC handler starts from null.
    if (port.type != type) memset(&port.port, 0, sizeof port.port);
    port.type = type;
    return port;
}

// With the current pointer as the fallback, an absent key leaves the field as it was: a text
// already in the pool comes back unchanged and null stays null. A configured value is copied into
// the pool, so the record does not point into the configuration database.
const char* text(lal_host_config_t* config, const char* key, const char* current) {
    return lal_config_keep_text(config, config_string(key, current));
}

int32_t integer(const char* key, int32_t current) { return config_int(key, current); }
uint8_t flag(const char* key, uint8_t current) { return config_bool(key, current) ? 1 : 0; }

void handle_uart_data(lal_host_config_t* c) {
    auto& u = retype(c->device_cfg.data_port, LAL_PORT_UART).port.uart;
    // Zeroed before it serves as its own fallback, so an absent patch baud key gives 0, while
    // betp_baud below keeps the value the record holds.
    u.patch_baud = 0;
    u.flow_control = flag("gnss_device_data_port_uart_flow_control", u.flow_control);
    u.device = text(c, "gnss_device_data_port_uart_device", u.device);
    u.patch_baud = integer("gnss_device_data_port_uart_baud_patch", u.patch_baud);
    u.betp_baud = integer("gnss_device_data_port_uart_baud_betp", u.betp_baud);
}

// The CHPP and ZELSLIM data ports name the same three device nodes, with the same defaults;
// their records differ in layout, hence the template.
template <typename Nodes>
void set_device_nodes(lal_host_config_t* c, Nodes& nodes, const char* pcie_key, const char* spi_key,
                      const char* shmipc_key) {
    // The fallbacks are fixed paths rather than current values, so an absent key sets the default
    // even over an earlier path. "/dev/gnss_ipc" has been in the pool since the reset, so keeping
    // it again takes no new bytes.
    nodes.pcie_device = text(c, pcie_key, "/dev/gnss_boot");
    nodes.spi_device = text(c, spi_key, "/dev/gnss_ipc");
    nodes.shmipc_device = text(c, shmipc_key, "/dev/gnss_dump");
}

void handle_chpp_data(lal_host_config_t* c) {
    set_device_nodes(c, retype(c->device_cfg.data_port, LAL_PORT_CHPP).port.chpp,
                     "gnss_device_data_port_chpp_pcie_device", "gnss_device_data_port_chpp_spi_device",
                     "gnss_device_data_port_chpp_shmipc_device");
}

void set_uart_line(const char* key, lal_uart_line_t& line, uint8_t line_flag) {
    // An absent key leaves the line as it is. A present key with an empty or unknown word selects
    // DTR, the fallback of getUartControlLine.
    if (!config_key_present(key)) return;
    line.line = getUartControlLine(config_string(key, ""));
    line.flag = line_flag;
}

void handle_uart_control(lal_host_config_t* c) {
    auto& u = retype(c->device_cfg.control_port, LAL_PORT_UART).port.uart;
    u.device = text(c, "gnss_device_control_port_uart_device", u.device);
    set_uart_line("gnss_device_control_port_uart_chip_wake_F", u.chip_wake, 1);
    // Runs after the _F key for the same line, so when both are given the plain key decides: its
    // line and flag 0 replace the earlier pair.
    set_uart_line("gnss_device_control_port_uart_chip_wake", u.chip_wake, 0);
    set_uart_line("gnss_device_control_port_uart_host_wake_F", u.host_wake, 1);
    set_uart_line("gnss_device_control_port_uart_host_wake", u.host_wake, 1);
    set_uart_line("gnss_device_control_port_uart_reset", u.reset, 0);
    u.patch_baud = u.betp_baud;
}

void handle_spi_data(lal_host_config_t* c) {
    auto& s = retype(c->device_cfg.data_port, LAL_PORT_SPI).port.spi;
    s.device = text(c, "gnss_device_data_port_spi_device", s.device);
    s.clock_rate = integer("gnss_device_data_port_spi_clock_rate", s.clock_rate);
}

void handle_zelslim_data(lal_host_config_t* c) {
    set_device_nodes(c, retype(c->device_cfg.data_port, LAL_PORT_ZELSLIM).port.zelslim,
                     "gnss_device_data_port_zelslim_pcie_device", "gnss_device_data_port_zelslim_spi_device",
                     "gnss_device_data_port_zelslim_shmipc_device");
}

void handle_spi_control(lal_host_config_t* c) {
    auto& s = retype(c->device_cfg.control_port, LAL_PORT_SPI).port.spi;
    s.device = text(c, "gnss_device_control_port_spi_device", s.device);
}

void handle_shmipcdrv_data(lal_host_config_t* c) {
    auto& s = retype(c->device_cfg.data_port, LAL_PORT_SHMIPC).port.shmipc;
    s.device = text(c, "gnss_device_data_port_shmipc_device", s.device);
    s.realtime = flag("gnss_device_data_port_shmipc_realtime", s.realtime);
}

void handle_shmipcdrv_control(lal_host_config_t* c) { retype(c->device_cfg.control_port, LAL_PORT_SHMIPC); }

void handle_pipe_data(lal_host_config_t* c) { retype(c->device_cfg.data_port, LAL_PORT_PIPE); }

void handle_tcp_data(lal_host_config_t* c) {
    lal_port_config_t& port = retype(c->device_cfg.data_port, LAL_PORT_TCP);
    // retype clears the union but not the name, so without this the port would still carry
    // "SHMIPC" from reset_to_defaults.
    QmnStrNCpyZero(port.name, "TCP chip connection", sizeof port.name);
    port.port.tcp.host = text(c, "gnss_device_data_port_tcp_host", port.port.tcp.host);
    port.port.tcp.port = text(c, "gnss_device_data_port_tcp_port", port.port.tcp.port);
}

void handle_pipe_control(lal_host_config_t* c) { retype(c->device_cfg.control_port, LAL_PORT_PIPE); }

void set_gpio_line(lal_host_config_t* c, const char* key, lal_gpio_line_t& line, uint8_t line_flag) {
    if (!config_key_present(key)) return;
    line.path = text(c, key, "");
    line.flag = line_flag;
}

void handle_gpio_control(lal_host_config_t* c) {
    auto& g = retype(c->device_cfg.control_port, LAL_PORT_GPIO).port.gpio;
    // Paths are cleared even if the port already had this type, so a line whose keys are all
    // absent ends with a null path.
    g.reset.path = nullptr;
    g.chip_wake.path = nullptr;
    g.host_wake.path = nullptr;
    set_gpio_line(c, "gnss_device_control_port_gpio_chip_wake_F", g.chip_wake, 1);
    set_gpio_line(c, "gnss_device_control_port_gpio_chip_wake", g.chip_wake, 0);
    set_gpio_line(c, "gnss_device_control_port_gpio_host_wake_F", g.host_wake, 1);
    set_gpio_line(c, "gnss_device_control_port_gpio_host_wake", g.host_wake, 1);
    set_gpio_line(c, "gnss_device_control_port_gpio_reset", g.reset, 0);
}

// Row order decides conflicts. If the UART and SPI data keys are both present, handle_uart_data
// runs first, then handle_spi_data retypes the port and clears the UART settings, leaving only
// SPI. Moving a row can change which port such a configuration gets.
constexpr port_handler_t kPortHandlers[] = {
    {"gnss_device_data_port_uart_present", handle_uart_data},
    {"gnss_device_data_port_chpp_present", handle_chpp_data},
    {"gnss_device_control_port_uart_present", handle_uart_control},
    {"gnss_device_data_port_spi_present", handle_spi_data},
    {"gnss_device_data_port_zelslim_present", handle_zelslim_data},
    {"gnss_device_control_port_spi_present", handle_spi_control},
    {"gnss_device_data_port_shmipc_present", handle_shmipcdrv_data},
    {"gnss_device_control_port_shmipc_present", handle_shmipcdrv_control},
    {"gnss_device_data_port_pipe_present", handle_pipe_data},
    {"gnss_device_data_port_tcp_present", handle_tcp_data},
    {"gnss_device_control_port_pipe_present", handle_pipe_control},
    {"gnss_device_control_port_gpio_present", handle_gpio_control},
};

}  // namespace

void lal_config_handle_ports(lal_host_config_t* config) {
    // Only the presence of the key is asked and its value is not read here, so a key set to 0
    // still selects its handler. With no data port key present, the port stays as
    // reset_to_defaults left it.
    for (const auto& h : kPortHandlers)
        if (config_key_present(h.presence_key)) h.apply(config);
}
