// The connections that reach the GNSS chip directly: a serial line, the SPI device, the
// shared-memory chip driver, the slim-SPI driver pair, and single control lines (GPIO value
// files or a modem line of the control UART). All device access goes through the
// device-node seam (platform/gnss_devnode.h).
#pragma once

#include <stdint.h>

#include "util/posix/posix_pcie_utils.h"
#include "util/xport/lal_port_config.h"
#include "util/xport/xport.h"

// Chip-driver ioctls.
#define ZELDRV_IOCTL_ASSERT_RESET 0x4B00UL
#define ZELDRV_IOCTL_LOAD_FIRMWARE 0x4B01UL
#define ZELDRV_IOCTL_READ_FAULT 0x4B02UL
#define ZELDRV_IOCTL_SEND_BLC 0x4B03UL
#define ZELDRV_IOCTL_READ_FIRMWARE 0x4B04UL
#define ZELDRV_IOCTL_I2C_SETUP 0x4B05UL
#define ZELDRV_IOCTL_I2C_POWER 0x4B07UL
#define ZELDRV_IOCTL_RESET_RELEASE 0x4B08UL
#define ZELDRV_IOCTL_SCANDUMP 0x4B10UL
#define ZELDRV_IOCTL_MEM_SIZE 0x4B11UL
#define ZELDRV_IOCTL_BOOT_COUNT 0x4B12UL
#define ZELDRV_IOCTL_RELEASE_RESET 0x4B13UL
#define ZELDRV_IOCTL_POWER_ON 0x4B14UL
#define ZELDRV_IOCTL_LOAD_DATA 0xC00C4B15UL

// SPI device ioctls.
#define ZELSPI_IOCTL_POWER_ON 0x4B00UL
#define ZELSPI_IOCTL_HW_RESET 0x4B01UL
#define ZELSPI_IOCTL_SW_RESET 0x4B02UL
#define ZELSPI_IOCTL_RESET_RDY 0x4B03UL
#define ZELSPI_IOCTL_HW_RESET_CNT 0x80044B04UL
#define ZELSPI_IOCTL_SW_RESET_CNT 0x80044B05UL
#define ZELSPI_IOCTL_RDY_STATUS 0x80044B06UL
#define ZELSPI_IOCTL_STATUS 0x80044B07UL

#define ZELDRV_FAULT_INFO_SIZE 40  // answer of a fault read on chip types 3 and 4

extern "C" {

// One item read into memory; also the argument of the chip driver's load ioctls.
struct codeload_image_t {
    uint32_t size;
    uint32_t address;
    uint8_t* data;
};

// UART.
xport_connection_t* XPORT_CreateUART(const lal_port_union_t* port, const xport_callbacks_t* callbacks);
int xport_uart_set_rate(xport_connection_t* conn, int rate);  // 0, or -1 with errno set
int xport_uart_set_flow_control(xport_connection_t* conn, bool on);
xport_connection_t* xport_uart_get_GPIO(xport_connection_t* uart, int line, bool input);
int uart_line_to_hwline(int line);  // the modem bit, or -1

// GPIO value file.
xport_connection_t* XPORT_CreateGPIO(const char* path, bool input);

// Shared-memory chip driver.
xport_connection_t* XPORT_CreateZelmarDRV(const lal_port_union_t* port, const xport_callbacks_t* callbacks);
int xport_zeldrv_assert_reset(xport_connection_t* conn);
bool xport_zeldrv_load_firmware(xport_connection_t* conn, codeload_image_t* image);
int xport_zeldrv_read_fault(xport_connection_t* conn, void* buffer);
bool xport_zeldrv_send_blc(xport_connection_t* conn, zelmar_blc_t* command);
bool xport_zeldrv_read_firmware(xport_connection_t* conn, void* request);
void xport_zeldrv_enable_i2c(xport_connection_t* conn);
bool xport_zeldrv_reset_release(xport_connection_t* conn);
int xport_zeldrv_scandump(xport_connection_t* conn);
int xport_zeldrv_mem_size(xport_connection_t* conn);
int xport_zeldrv_boot_count(xport_connection_t* conn);
int xport_zeldrv_release_reset(xport_connection_t* conn);
int xport_zeldrv_power_on(xport_connection_t* conn);
bool xport_zeldrv_load_data(xport_connection_t* conn, const codeload_image_t* image);

// SPI device.
xport_connection_t* XPORT_CreateSPI(const lal_port_union_t* port, const xport_callbacks_t* callbacks);
int xport_zeldrv_spi_power_on(xport_connection_t* conn);
int xport_zeldrv_spi_hw_reset(xport_connection_t* conn);
int xport_zeldrv_spi_sw_reset(xport_connection_t* conn);
int xport_zeldrv_spi_reset_rdy(xport_connection_t* conn);
int xport_zeldrv_spi_hw_reset_cnt(xport_connection_t* conn, uint32_t* count);
int xport_zeldrv_spi_sw_reset_cnt(xport_connection_t* conn, uint32_t* count);
int xport_zeldrv_spi_rdy_status(xport_connection_t* conn, uint32_t* status);
int xport_zeldrv_spi_status(xport_connection_t* conn, uint32_t* status);

// Slim SPI.
xport_connection_t* XPORT_CreateSlimSPI(const lal_port_union_t* port, const xport_callbacks_t* callbacks);
// Writes to the shared-memory device of the slim-SPI device connection: the length, or -1.
int slim_spi_write_shmipc_to_device(const uint8_t* data, int length);
bool xport_slim_spi_load_firmware(xport_connection_t* conn, const pcie_image_t* image);
int xport_slim_spi_send_blc(xport_connection_t* conn, zelmar_blc_t* command);
bool xport_slim_spi_check_crc(xport_connection_t* conn, uint32_t address, const uint8_t* data, uint32_t length);
pcie_ctx_t* xport_slim_spi_get_pcie_context(xport_connection_t* conn);

// Registers the create functions of these kinds and the control-line openers.
void xport_device_register(void);

}  // extern "C"
