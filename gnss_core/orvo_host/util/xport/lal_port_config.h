// Port descriptor: one record per connection the LAL can make (the device data port, the
// device control port, each user port). The transports create their connections from it.
//
// The settings live in a union of ten words whose meaning depends on the port type. A word
// is pointer-wide, because texts in the union are pointers: the host configuration keeps
// their characters in its own text pool (lal_config.h), and string literals may be stored
// by code that overrides a port.
#pragma once

#include <stdint.h>

#define LAL_PORT_NAME_SIZE 64
#define LAL_PORT_UNION_WORDS 10

// Port types.
#define LAL_PORT_UART 1
#define LAL_PORT_SHMIPC 2  // shared-memory chip driver
#define LAL_PORT_PIPE 3
#define LAL_PORT_GPIO 4  // control ports only
#define LAL_PORT_TCP 5   // client
#define LAL_PORT_TCP_SERVER 6
#define LAL_PORT_SPI 8
#define LAL_PORT_CHPP 9
#define LAL_PORT_ZELSLIM 10  // slim SPI

// UART control lines, as getUartControlLine answers them.
#define LAL_UART_LINE_DTR 0
#define LAL_UART_LINE_RTS 1
#define LAL_UART_LINE_CTS 2

extern "C" {

typedef uintptr_t lal_port_word_t;

struct lal_uart_line_t {
    int32_t line;  // LAL_UART_LINE_*
    uint8_t flag;
};

struct lal_gpio_line_t {
    const char* path;
    uint8_t flag;
};

union lal_port_union_t {
    lal_port_word_t words[LAL_PORT_UNION_WORDS];
    struct {
        const char* host;
        const char* port;  // "0" (or, for a server, any text that is not a non-zero number): local socket `host`
    } tcp;
    struct {
        int32_t betp_baud;
        int32_t patch_baud;
        const char* device;
        uint8_t flow_control;
        lal_uart_line_t reset;
        lal_uart_line_t chip_wake;
        lal_uart_line_t host_wake;
    } uart;
    struct {
        const char* device;
        int32_t clock_rate;  // data port only
    } spi;
    struct {
        const char* device;
        uint8_t realtime;
    } shmipc;
    struct {
        const char* pcie_device;
        const char* spi_device;
        const char* shmipc_device;
    } zelslim;
    struct {
        const char* pcie_device;
        const char* spi_device;
        lal_port_word_t unused[2];  // not read by the CHPP transport
        const char* shmipc_device;
    } chpp;
    struct {
        lal_gpio_line_t reset;
        lal_gpio_line_t chip_wake;
        lal_gpio_line_t host_wake;
    } gpio;
};

struct lal_port_config_t {
    int32_t type;  // LAL_PORT_*
    char name[LAL_PORT_NAME_SIZE];
    lal_port_union_t port;
};

}  // extern "C"

static_assert(sizeof(lal_port_union_t) == LAL_PORT_UNION_WORDS * sizeof(lal_port_word_t),
              "every port kind fits the ten-word union");
