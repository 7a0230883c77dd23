// SPI code load: each list item goes to the chip's boot loader as an enter-code-load request,
// chunks of at most 65518 bytes counting down to 0, and a CRC check of the loaded range;
// then execution is commanded at the entry address. The protocol runs on its own thread,
// which sends a request and waits for the state thread to hand it the boot loader's reply.
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "betp/betp_send.h"
#include "codec/osp_catalogue.h"
#include "codeload/lal_codeload.h"
#include "codeload/lal_codeload_expect.h"
#include "codeload/lal_codeload_protocol.h"
#include "config/lal_config.h"
#include "util/betp_crc.h"
#include "util/host/lal_host_services.h"
#include "util/log/lal_log.h"
#include "util/time_util.h"

namespace {

constexpr int kWaitMs = 1000;
constexpr uint16_t kIdHwIdReq = 0x0080, kIdHwIdRsp = 0x0180, kIdEnter = 0x4735, kIdChunk = 0x5035,
                   kIdExecute = 0x4558, kIdCrcReq = 0x0381, kIdCrcRsp = 0x0382, kIdReply = 0x0082;
enum Kind { kHwId = 1, kExecute = 2, kEnter = 3, kChunk = 4, kExit = 5, kCrc = 6 };

// Never destroyed: a run's thread may still be ending while the process exits.
codeload_expectation& g_expect = *new codeload_expectation;
codeload_run& g_run = *new codeload_run(g_expect);
std::atomic<codeload_sender_fn> g_sender{codeload_send_to_device};

// Sent as raw memory: two 16-bit counts at offsets 0 and 2, then the data from offset 4, with no
// padding. The senders rely on that 4-byte header when they pass 4 + n as the length, so a full
// chunk is 65522 bytes.
struct payload_frame_t {
    uint16_t chunks_left;
    uint16_t length;
    uint8_t bytes[SPI_CODELOAD_CHUNK];
};
payload_frame_t g_payload_frame;

int thread_id() { return static_cast<int>(syscall(SYS_gettid)); }

bool cl_send(uint16_t id, int kind, const void* data, int length) {
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "cl_tx %x\n", id);
    // Only the identity and CRC requests have reply ids of their own. Enter, chunk, exit and
    // execute are answered under kIdReply, and chunk and exit even share a request id, so the kind
    // is what tells judge which status codes count as success.
    const uint16_t reply_id = kind == kHwId ? kIdHwIdRsp : kind == kCrc ? kIdCrcRsp : kIdReply;
    return g_expect.exchange(id, reply_id, kind, data, length, kWaitMs);
}

// Reads the two bytes at offset 2 in host byte order. A reply shorter than 4 bytes yields 0xFFFF,
// which none of judge's status checks accept, so a truncated acknowledgement counts as a refusal.
uint16_t status_of(const uint8_t* payload, uint32_t length) {
    uint16_t status = 0xFFFF;
    if (length >= 4) memcpy(&status, payload + 2, 2);
    return status;
}

// Judges a reply by the awaited kind (under the expectation's lock).
bool judge(const uint8_t* p, uint32_t length) {
    const uint16_t status = status_of(p, length);
    switch (g_expect.kind) {
        case kHwId: {
            uint32_t w[4] = {};
            // Copies at most 16 bytes into zeroed words, so a short reply logs zeros for the
            // fields it lacks.
            memcpy(w, p, length < sizeof w ? length : sizeof w);
            log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Got BETP_BL_HW_ID_RSP for chip type %d 0x%x %d 0x%x", w[0],
                                            w[2], w[1], w[3]);
            return true;
        }
        case kExecute:
            if (status == 0) return true;
            log_uni_text_stated_source_util(LAL_LOG_ERR, "CL handle_acktype_common_bl_ack: %02x", status);
            return false;
        case kEnter:
            if (status == 0) return true;
            log_uni_text_stated_source_util(LAL_LOG_ERR, "CL handle_acktype_payload_req_resp: %02x", status);
            return false;
        case kChunk:
            // Codes 0 and 13 let the load go on here, while the exit case below takes 14 or 10 and
            // refuses 0: one reply id carries different success codes depending on the request.
            if (status == 0 || status == 13) {
                log_uni_text_stated_source_util(LAL_LOG_DEBUG, "payload ACK success, 0x%x\n", status);
                return true;
            }
            log_uni_text_stated_source_util(LAL_LOG_ERR, "CL handle_acktype_payload_resp: %02x", status);
            return false;
        case kExit:
            if (status == 14 || status == 10) {
                log_uni_text_stated_source_util(LAL_LOG_DEBUG, "success: handle_exit_codeload: %02x", status);
                return true;
            }
            log_uni_text_stated_source_util(LAL_LOG_ERR, "handle_exit_codeload: %02x", status);
            return false;
        case kCrc:
            if (length < 4) return false;
            // Only stored here; spi_cl_send_patch makes the comparison and must take the same lock
            // to read it.
            memcpy(&g_expect.crc, p, 4);
            return true;
        default:
            errno = EINVAL;
            log_uni_text_stated_source_util(LAL_LOG_DEBUG, "RX proto %d midsid %04x", 1, g_expect.id);
            log_uni_text_stated_source_util(LAL_LOG_ERR, "ERR: %s [errno: %d:%s]", "spi_codeload_rx", errno,
                                            strerror(errno));
            return false;
    }
}

bool aborted() { return g_run.aborted_logged(); }

// An aborted run gives no verdict: the state machine has moved on.
void codeload_failed() {
    if (!aborted()) lal_host_services()->device_error("SPI Codeload failed");
}

void* spi_codeload_thread(void*) {
    prctl(PR_SET_NAME, "codeload_thread");
    if (aborted()) return nullptr;
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Starting codeload SPI");
    const uint8_t zero = 0;
    // The result is ignored: the identity is only logged, so a refused or absent answer does not
    // stop the load.
    cl_send(kIdHwIdReq, kHwId, &zero, 1);
    for (int i = 0; i < codeload_patch_count(); i++) {
        if (spi_cl_send_patch(codeload_patch_at(i)) != 0) {
            codeload_failed();
            return nullptr;
        }
    }
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Commanding execution");
    const uint32_t entry = static_cast<uint32_t>(lal_get_host_config()->device_cfg.gnss_device_locations_entry);
    if (!cl_send(kIdExecute, kExecute, &entry, 4)) {
        codeload_failed();
        return nullptr;
    }
    // An abort may arrive during this pause, so it is checked again before operational is
    // reported; otherwise a cancelled run could still move the state machine.
    usleep(100 * 1000);
    if (aborted()) return nullptr;
    lal_host_services()->state_operational();
    return nullptr;
}

}  // namespace

extern "C" {

int codeload_send_to_device(const void* data, int length, unsigned proto, uint16_t msgid) {
    // The length must be non-negative before the cast to unsigned below, and only an empty request
    // may pass null data. The result is 1 when the host service returns 0 for success, and 0 for a
    // refused or failed send.
    if (length < 0 || (length > 0 && !data)) return 0;
    return lal_host_services()->send_codeload(proto, data, static_cast<uint32_t>(length), msgid, OSP_DIR_INPUT) == 0;
}

void codeload_set_sender(codeload_sender_fn sender) { g_sender.store(sender ? sender : codeload_send_to_device); }

int codeload_send(const void* data, int length, unsigned proto, uint16_t msgid) {
    return g_sender.load()(data, length, proto, msgid);
}

bool request_codeload_mode(uint32_t address) {
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "enter codeload 0x%x\n", address);
    return cl_send(kIdEnter, kEnter, &address, 4);
}

bool exit_codeload_mode(void) {
    // Asks to leave by sending a chunk frame that is all header: 0 chunks left and 0 bytes, 4
    // bytes in total. This overwrites the header of the shared frame, so chunks_left has to be
    // logged before the call.
    g_payload_frame.chunks_left = 0;
    g_payload_frame.length = 0;
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "exit codeload request 0x%x\n", kIdChunk);
    return cl_send(kIdChunk, kExit, &g_payload_frame, 4);
}

int spi_cl_send_patch(const codeload_patch_t* item) {
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%d:spi_cl_send_patch: load_address:0x%x type:%d path:%s\n",
                                    thread_id(), item->address, static_cast<int>(item->kind),
                                    item->kind == CODELOAD_KIND_BUFFER ? "(buffer)" : item->path);
    FILE* f = nullptr;
    if (item->kind != CODELOAD_KIND_BUFFER) {
        f = fopen(item->path, "rb");
        if (!f) {
            log_uni_text_stated_source_util(LAL_LOG_ERR, "Can't find/open patch %s\n", item->path);
            return 1;
        }
        // The offset counts from the end of the file: -1000 starts reading 1000 bytes before the
        // end.
        if (item->kind == CODELOAD_KIND_EMBEDDED && fseek(f, item->offset, SEEK_END) != 0) {
            log_uni_text_stated_source_util(LAL_LOG_ERR, "Patch fseek error: %s", strerror(errno));
            fclose(f);
            return 1;
        }
    }
    if (!request_codeload_mode(item->address)) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "%d: failed to enter codeload mode \n", thread_id());
        if (f) fclose(f);
        // Exit is sent even though entering was not confirmed: the request may have reached the
        // chip and only its reply been lost.
        exit_codeload_mode();
        return 1;
    }
    // Rounds up. For 131037 bytes the quotient is 2 with remainder 1, so 3 chunks go out with
    // chunks_left 2, 1 and 0 and lengths 65518, 65518 and 1. Dividing first avoids the overflow
    // that adding the chunk size to a large size could cause.
    const uint32_t chunks = item->size / SPI_CODELOAD_CHUNK + (item->size % SPI_CODELOAD_CHUNK ? 1 : 0);
    uint32_t crc = 0xFFFFFFFFu;
    uint32_t done = 0;
    bool ok = true;
    for (uint32_t left = chunks; left > 0 && ok; left--) {
        const uint32_t n = item->size - done < SPI_CODELOAD_CHUNK ? item->size - done : SPI_CODELOAD_CHUNK;
        g_payload_frame.chunks_left = static_cast<uint16_t>(left - 1);
        g_payload_frame.length = static_cast<uint16_t>(n);
        if (f) {
            const size_t got = fread(g_payload_frame.bytes, 1, n, f);
            if (got != n) {
                log_uni_text_stated_source_util(LAL_LOG_ERR, "error reading payload from file (%d != %d)\n",
                                                static_cast<int>(got), static_cast<int>(n));
                ok = false;
                break;
            }
        } else {
            memcpy(g_payload_frame.bytes, reinterpret_cast<const uint8_t*>(item->path) + done, n);
        }
        // Runs over the same bytes that are sent, chunk after chunk, starting from all ones;
        // crc32_finalize is applied once, after the last chunk.
        crc = crc32_update(crc, g_payload_frame.bytes, n);
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "send payload(%d)...\n", g_payload_frame.chunks_left);
        if (!cl_send(kIdChunk, kChunk, &g_payload_frame, static_cast<int>(4 + n))) {
            log_uni_text_stated_source_util(LAL_LOG_ERR, "ERR failed to send packet(%d)\n", g_payload_frame.chunks_left);
            ok = false;
            break;
        }
        done += n;
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "patch_bytes_remaining = %d\n",
                                        static_cast<int>(item->size - done));
    }
    if (f) fclose(f);
    if (!ok) {
        exit_codeload_mode();
        return 1;
    }
    // The chip is asked about the item's whole range, address and total size, so a single
    // comparison covers all its chunks.
    const uint32_t request[2] = {item->address, item->size};
    if (!cl_send(kIdCrcReq, kCrc, request, sizeof request)) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "ERR getting crc from FW");
        return 1;
    }
    uint32_t reported;
    {
        std::lock_guard<std::mutex> lock(g_expect.mutex);
        reported = g_expect.crc;
    }
    if (reported != crc32_finalize(crc)) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "patch crc check failed");
        return 1;
    }
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "patch crc validated");
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%d:spi_cl_send_patch: DONE", thread_id());
    return 0;
}

void spi_codeload_rx(const void* payload, uint32_t length, unsigned proto, uint16_t id) {
    g_expect.deliver(payload, length, proto, id, judge);
}

int spi_codeload_abort(void) {
    g_run.abort();
    return 1;
}

void spi_codeload_start(void) {
    xport_t* device = lal_host_services()->device_xport();
    xport_connection_t* conn = XPORT_GetXPortConnection(device);
    if (!conn) return;
    XPORT_CreateIOWorkers(device);
    uint32_t count = 0;
    const int ret = xport_zeldrv_spi_hw_reset_cnt(conn, &count);
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "xport_zeldrv_spi_hw_reset_cnt hwResetCnt : %d ret %d\n",
                                    static_cast<int>(count), ret);
    // A count above 0 leads to a reset and 0 to a power-on; count also stays 0 if the query does
    // not fill it in. A failure of either call is only logged, and the load goes on.
    const int result = count > 0 ? xport_zeldrv_spi_hw_reset(conn) : xport_zeldrv_spi_power_on(conn);
    if (result < 0)
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "spi_codeload_start Fail error : %s\n", strerror(errno));
    else
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "spi_codeload_start Success \n");
    // An empty list still gets the reset or power-on above, then counts as success without a
    // thread.
    if (codeload_patch_count() == 0) {
        log_uni_text_stated_source_util(LAL_LOG_NOTICE, "SPI codeload patch list empty");
        lal_host_services()->state_operational();
        return;
    }
    const int error = g_run.start(spi_codeload_thread);
    if (error != 0)
        log_uni_text_stated_source_util(LAL_LOG_ERR, "ERR: %s [errno: %d:%s]", "spi_codeload_start", error,
                                        strerror(error));
}

}  // extern "C"
