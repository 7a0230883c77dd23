// UART code load: the boot loader is switched to the loading baud rate, its RAM banks
// enabled and its time-out disabled; each list item goes as address and data chunks; then
// execution is commanded and the port moves to the running rate. The protocol runs on its
// own thread and waits for the state thread to hand it each reply.
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <vector>

#include "codec/osp_catalogue.h"
#include "codeload/lal_codeload.h"
#include "codeload/lal_codeload_expect.h"
#include "codeload/lal_codeload_protocol.h"
#include "config/lal_config.h"
#include "util/host/lal_host_services.h"
#include "util/log/lal_log.h"
#include "util/time_util.h"

namespace {

// Drives the load over a serial port, where both ends must change speed together.
// uart_codeload_start creates the thread; the thread wakes the chip, leaves the exchanges to
// run_load and the data to send_item, then moves the port to its running rate and reports
// operational or a device error. Replies arrive through uart_codeload_rx and are judged by the
// awaited kind held in g_expect. The steps must keep their order, since a speed change or the
// execute command relies on the acknowledgements before it. After an abort the thread reports no
// outcome.
constexpr int kWaitMs = 3000;
constexpr uint16_t kIdBaud = 0x5300, kIdAddress = 0x4735, kIdChunk = 0x5035, kIdTimeout = 0x7242, kIdBanks = 0x4265,
                   kIdExecute = 0x4558, kIdHwIdReq = 0x0080, kIdHwIdRsp = 0x0180;
enum Kind { kStatus = 1, kChunkReply = 2, kHwId = 4 };
const int kBaudTable[] = {115200,  230400,  460800,  921600,  1000000, 1152000, 1500000,
                          2000000, 2500000, 3000000, 3500000, 4000000, 4500000};

// Never destroyed: a run's thread may still be ending while the process exits.
codeload_expectation& g_expect = *new codeload_expectation;
codeload_run& g_run = *new codeload_run(g_expect);

bool cl_send(uint16_t id, int kind, const void* data, int length) {
    // Here a reply carries the id of its request, unlike in the SPI protocol; the identity query
    // is the exception.
    const uint16_t reply_id = kind == kHwId ? kIdHwIdRsp : id;
    return g_expect.exchange(id, reply_id, kind, data, length, kWaitMs);
}

bool judge(const uint8_t* p, uint32_t length) {
    switch (g_expect.kind) {
        case kStatus: {
            uint16_t status = 0;
            // A short reply leaves status at 0, which the test below refuses. Success is any
            // non-zero high byte: 0x0100 passes, 0x0005 does not.
            if (length >= 2) memcpy(&status, p, 2);
            if (status >> 8) return true;
            log_uni_text_stated_source_util(LAL_LOG_ERR, "CL NACK: %04x", status);
            return false;
        }
        case kChunkReply:
            // The first byte alone decides; the second is only logged, and as 0 when the reply is
            // too short to have one.
            if (length >= 1 && p[0] == 1) return true;
            log_uni_text_stated_source_util(LAL_LOG_ERR, "CL NACK2: %02x", length >= 2 ? p[1] : 0);
            return false;
        case kHwId: {
            uint32_t w[4] = {};
            memcpy(w, p, length < sizeof w ? length : sizeof w);
            log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Got BETP_BL_HW_ID_RSP for chip type %d 0x%x %d 0x%x", w[0],
                                            w[2], w[1], w[3]);
            return true;
        }
        default:
            errno = EINVAL;
            log_uni_text_stated_source_util(LAL_LOG_DEBUG, "RX proto %d midsid %04x", 1, g_expect.id);
            log_uni_text_stated_source_util(LAL_LOG_ERR, "ERR: %s [errno: %d:%s]", "uart_codeload_rx", errno,
                                            strerror(errno));
            return false;
    }
}

bool aborted() { return g_run.aborted_logged(); }

// Moves the port to the rate and flow control of `stage` (1 loading, 2 running).
void set_port(int stage, int rate, bool flow) {
    xport_connection_t* conn = XPORT_GetXPortConnection(lal_host_services()->device_xport());
    if (!conn || conn->kind != XPORT_KIND_UART) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "null xport");
        return;
    }
    (void)stage;
    xport_uart_set_flow_control(conn, flow);
    xport_uart_set_rate(conn, rate);
}

bool send_item(const codeload_patch_t* item) {
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "STARTING PATCH, addr %08x size %08x", item->address, item->size);
    FILE* f = nullptr;
    if (item->kind != CODELOAD_KIND_BUFFER) {
        f = fopen(item->path, "rb");
        if (!f || (item->kind == CODELOAD_KIND_EMBEDDED && fseek(f, item->offset, SEEK_END) != 0)) {
            log_uni_text_stated_source_util(LAL_LOG_ERR, "fopen error %s", strerror(errno));
            if (f) fclose(f);
            return false;
        }
    }
    // One buffer serves the whole item: 2 bytes of sequence, 2 bytes of length, then the data. A
    // full frame is 4 + 65531 = 65535 bytes.
    std::vector<uint8_t> frame(4 + UART_CODELOAD_CHUNK);
    bool ok = true;
    uint16_t sequence = 0;
    // For 70000 bytes the loop runs twice: offset 0 with 65531 bytes and sequence 0, then offset
    // 65531 with 4469 bytes and sequence 1. A refused chunk clears ok, which ends the loop. An
    // empty item sends nothing and succeeds.
    for (uint32_t offset = 0; offset < item->size && ok; offset += UART_CODELOAD_CHUNK, sequence++) {
        const uint32_t n = item->size - offset < UART_CODELOAD_CHUNK ? item->size - offset : UART_CODELOAD_CHUNK;
        if (f) {
            const size_t got = fread(frame.data() + 4, 1, n, f);
            if (got != n) {
                log_uni_text_stated_source_util(LAL_LOG_ERR, "Read %d bytes from patchfile, but expected %d!",
                                                static_cast<int>(got), static_cast<int>(n));
                ok = false;
                break;
            }
        } else {
            memcpy(frame.data() + 4, reinterpret_cast<const uint8_t*>(item->path) + offset, n);
        }
        const uint32_t address = item->address + offset;
        codeload_send(&address, 4, KAXO_PARSER_BOOTLOADER, kIdAddress);
        const uint16_t length = static_cast<uint16_t>(n);
        memcpy(frame.data(), &sequence, 2);
        memcpy(frame.data() + 2, &length, 2);
        ok = cl_send(kIdChunk, kChunkReply, frame.data(), static_cast<int>(4 + n));
    }
    if (f) fclose(f);
    return ok;
}

// The load after the wake-up and first baud change; false on any failure.
bool run_load(const lal_device_config_t& dev) {
    const int patch_baud = dev.data_port.port.uart.patch_baud;
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Changing baud for codeload state %d: %d, fc %d", 1, patch_baud, 0);
    const uint8_t index = uart_baud_index(patch_baud);
    // Sent at the old rate: the port moves only after the boot loader has accepted, or this
    // request would go out at a speed the chip is not yet using.
    if (!cl_send(kIdBaud, kStatus, &index, 1)) return false;
    set_port(1, patch_baud, false);
    // Only type 6 is asked for its identity, and the answer is only logged, so a failure here does
    // not stop the load.
    if (dev.type == 6) {
        const uint8_t zero = 0;
        cl_send(kIdHwIdReq, kHwId, &zero, 1);
    }
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Enabling RAM banks");
    // The sum is 1 + 2 = 3, a mask with bits 0 and 1 set.
    const uint8_t banks = (0 + 1) + (1 + 1);  // banks 0 and 1
    if (!cl_send(kIdBanks, kStatus, &banks, 1)) return false;
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Disabling CL timeout");
    if (!cl_send(kIdTimeout, kStatus, nullptr, 0)) return false;
    for (int i = 0; i < codeload_patch_count(); i++)
        if (!send_item(codeload_patch_at(i))) return false;
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Commanding execution");
    const uint32_t entry = static_cast<uint32_t>(dev.gnss_device_locations_entry);
    return cl_send(kIdExecute, kStatus, &entry, 4);
}

void* uart_codeload_thread(void*) {
    prctl(PR_SET_NAME, "codeload_thread");
    if (aborted()) return nullptr;
    const lal_device_config_t& dev = lal_get_host_config()->device_cfg;
    const bool wakesig = dev.control_line_options[LAL_CTL_OPT_WAKESIG] != 0;
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Starting codeload");
    lal_host_services()->wakesig_enable(wakesig);
    lal_host_services()->set_line(LAL_LINE_CHIPWAKE, true);
    usleep(100 * 1000);
    bool ok = run_load(dev);
    if (ok) {
        // The running rate is set only after execute has been acknowledged and this pause has
        // passed, since that acknowledgement still arrives at the loading rate. An abort during
        // the pause leaves the port as it is.
        usleep(100 * 1000);
        if (aborted()) return nullptr;
        const int betp_baud = dev.data_port.port.uart.betp_baud;
        const bool flow = dev.data_port.port.uart.flow_control != 0;
        log_uni_text_stated_source_util(LAL_LOG_INFO, "Changing baud for codeload state %d: %d, fc %d", 2, betp_baud,
                                        flow ? 1 : 0);
        set_port(2, betp_baud, flow);
        // With the wake signal in use, the line raised for the load is dropped and the signal
        // enabled again; the result of that last call becomes the verdict of the whole load.
        if (wakesig) {
            lal_host_services()->set_line(LAL_LINE_CHIPWAKE, false);
            ok = lal_host_services()->wakesig_enable(true);
        }
    }
    // Also catches a load that failed because it was aborted, so that no device error is reported
    // for it. The shutdown comes after the last use of the patch list.
    if (aborted()) return nullptr;
    lal_codeload_shutdown();
    if (ok)
        lal_host_services()->state_operational();
    else
        lal_host_services()->device_error("Codeload failed");
    return nullptr;
}

}  // namespace

extern "C" {

// The index is the table position plus 2: 115200 gives 2, and 921600, at position 3, gives 5. The
// order of the table is therefore part of the protocol.
uint8_t uart_baud_index(int rate) {
    for (size_t i = 0; i < sizeof kBaudTable / sizeof kBaudTable[0]; i++)
        if (kBaudTable[i] == rate) return static_cast<uint8_t>(i + 2);
    return 4;
}

void uart_codeload_rx(const void* payload, uint32_t length, unsigned proto, uint16_t id) {
    g_expect.deliver(payload, length, proto, id, judge);
}

int uart_codeload_abort(void) {
    g_run.abort();
    return 1;
}

void uart_codeload_start(void) {
    xport_t* device = lal_host_services()->device_xport();
    if (!device) return;
    XPORT_CreateIOWorkers(device);
    // An empty list counts as success at once, with no wake-up and no baud change.
    if (codeload_patch_count() == 0) {
        lal_host_services()->state_operational();
        return;
    }
    const int error = g_run.start(uart_codeload_thread);
    if (error != 0)
        log_uni_text_stated_source_util(LAL_LOG_ERR, "ERR: %s [errno: %d:%s]", "uart_codeload_start", error,
                                        strerror(error));
}

}  // extern "C"
