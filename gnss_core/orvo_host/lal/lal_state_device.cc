// The state machine's device side: opening the device and control ports, the loss of the
// connection, the device reader's callback, the chip information file and the memory check.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include <platform/paths.h>

#include "interceptors/family_interceptors.h"
#include "lal/lal_devctl.h"
#include "lal/lal_router.h"
#include "lal/lal_state.h"
#include "lal/lal_state_internal.h"
#include "lal/lal_state_seams.h"
#include "lal/lal_wakelock.h"
#include "util/config_mgr.h"
#include "util/log/lal_assert.h"
#include "util/log/lal_log.h"
#include "util/time_util.h"
#include "zelmar/zel_softism.h"

#ifndef GNSS_SOURCE_REVISION
// Connects the host to the device and passes on what arrives. Received bytes go through
// device_receive into the frame reader g_reader, which calls lal_device_rx_betp for a message, and
// the current state then picks the code-load protocol or the router.
// lal_state_create_device_reader has to run before lal_open_device_port, because the reader is
// handed to the transport as its user data. Failed opens and lost connections are reported through
// lal_device_error, and lal_device_disconnect takes the connection down again.
#define GNSS_SOURCE_REVISION "unknown"
#endif

namespace {

constexpr char kVersionText[] = "4.12.0 build 44";
// "Nestrel,", the newline and the ending zero take 10 of the 128 bytes, so a chip type of up to
// 118 characters fits.
constexpr int kChipInfoLineMax = 128;
constexpr int kPathMax = 512;

// Written by the state thread only; read by the router on the same thread and, for its
// connection kind, by lal_device_error on any thread.
std::atomic<xport_t*> g_device{nullptr};
// Owned here and kept across disconnects, which clear it but leave it open for the next
// connection.
betp_helper_t* g_reader = nullptr;
std::atomic<int> g_last_errno{0};
// 0 means no check has run yet, so the first call of lal_check_memory_size measures at once.
int64_t g_last_memory_check_ms = 0;

void device_receive(void* user_data, const uint8_t* bytes, int length) {
    if (length > 0) betp_helper_rx(static_cast<betp_helper_t*>(user_data), bytes, static_cast<uint32_t>(length), nullptr);
}

// The callback type has no result, so the outcome of the wake-up is dropped here; a chip that
// stays asleep has already been reported through lal_device_error.
void wakesig_before(void*) { lal_wakesig_before_tx(); }
void wakesig_after(void*) { lal_wakesig_after_tx(); }

}  // namespace

extern "C" {

xport_t* lal_get_device_xport(void) { return g_device.load(); }
int lal_state_last_errno(void) { return g_last_errno.load(); }
const char* lal_version_text(void) { return kVersionText; }
const char* lal_source_revision(void) { return GNSS_SOURCE_REVISION; }
lal_host_config_t* lal_log_version(lal_host_config_t* config) { return config; }

void lal_state_create_device_reader(uint8_t check_mode) {
    // An open transport still holds the old reader as its user data, so replace the reader only
    // while no device is connected.
    if (g_reader) betp_helper_close(g_reader);
    g_reader = betp_helper_create(OSP_DIR_OUTPUT, nullptr, lal_device_rx_betp, check_mode);
}

bool lal_open_control_port(void) {
    if (lal_devctl_create(&lal_get_host_config()->device_cfg.control_port)) return true;
    lal_device_error("Error creating control port");
    return false;
}

bool lal_open_device_port(void) {
    const lal_device_config_t& dev = lal_get_host_config()->device_cfg;
    xport_callbacks_t cb;
    memset(&cb, 0, sizeof cb);
    cb.receive = device_receive;
    cb.disconnect = lal_device_connection_lost;
    if (dev.data_port.type == LAL_PORT_UART) {
        // Without this option the transmit callbacks stay null from the memset and writes go out
        // with no wake handshake.
        if (dev.control_line_options[LAL_CTL_OPT_WAKESIG]) {
            cb.before_transmit = wakesig_before;
            cb.after_transmit = wakesig_after;
        }
        if (lal_open_control_port()) {
            // The control lines are driven before the data port opens, and chip-wake has its level
            // before reset is toggled.
            lal_devctl_set_line(LAL_LINE_CHIPWAKE, dev.type == 6);
            lal_devctl_toggle_line(LAL_LINE_RESET);
        }
    }
    // Cleared so that the value stored on failure comes from this attempt and not from an earlier
    // call.
    errno = 0;
    xport_t* device = XPORT_Create(&cb, g_reader, &dev.data_port);
    if (!device) {
        g_last_errno.store(errno);
        lal_device_error("Error creating IO port");
        return false;
    }
    g_device.store(device);
    // On failure here the data port is already in g_device and stays there, so
    // lal_device_disconnect is what destroys it.
    if (dev.control_port.type != LAL_PORT_UART && !lal_devctl_create(&dev.control_port)) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "lal_open_control_port failed port_type %d", dev.control_port.type);
        lal_device_error("Error creating control port");
        return false;
    }
    return true;
}

void lal_device_connection_lost(void*) {
    // Saved first, since the wake lock's file calls and the logging below can overwrite errno.
    g_last_errno.store(errno);
    LAL_Wakelock_Acquire(LAL_WAKELOCK_REASON_DEVICE);
    const int state = lal_state_current();
    // In these two states a lost connection raises no device error, but the errno is stored and
    // the wake lock taken all the same.
    if (state == LAL_STATE_FACTORY_RESET || state == LAL_STATE_UNUSABLE) return;
    lal_device_error("Connection lost");
}

void lal_device_disconnect(void) {
    // The soft ISM receive thread reads through the device connection on its own thread:
    // it ends before the connection goes (a later stream request starts it again).
    zel_softism_stop_thread();
    // The pointer is taken out before the transport is destroyed, so lal_get_device_xport no
    // longer hands out a connection that is going away.
    xport_t* device = g_device.exchange(nullptr);
    XPORT_Destroy(device);
    lal_devctl_shutdown();
    betp_helper_clear(g_reader);
    log_uni_text_stated_source_util(LAL_LOG_ERR, "disconnected");
}

int lal_device_rx_betp(const void* data, uint32_t length, unsigned proto, uint16_t msgid, intptr_t sequence) {
    // Read once, so the branch taken and the state in the log line agree even if another thread
    // changes the state meanwhile.
    const int state = lal_state_current();
    if (state == LAL_STATE_CODELOAD) {
        // The connection can be gone by now; kind 0 is passed then.
        xport_connection_t* c = XPORT_GetXPortConnection(g_device.load());
        lal_state_codeload_rx(c ? c->kind : 0, data, length, proto, msgid);
    } else if (state == LAL_STATE_OPERATIONAL || state == LAL_STATE_FAULT || state == LAL_STATE_MEM_DUMP) {
        // The length is cut to the used part before queueing, so the router gets no more than
        // that. A message in a state outside these branches is logged and dropped.
        length = lal_device_message_used_length(data, length, proto, msgid);
        lal_router_queue_device_message(data, static_cast<int>(length), proto, msgid, static_cast<int32_t>(sequence));
    } else {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "RX BETP proto %d midsid %04x but not ready to consume(state:%d)!",
                                        static_cast<int>(proto), msgid, state);
    }
    return 1;
}

bool lal_device_type_write(void) {
    const lal_host_config_t* config = lal_get_host_config();
    const int type = config->device_cfg.type;
    // With no device type there is nothing to write, and that counts as success.
    if (type == 0) return true;
    char path[kPathMax];
    snprintf(path, sizeof path, "%s/chip.info", config_string("gnss_data_dir", "/data/vendor/gps"));
    char line[kChipInfoLineMax];
    if (type == LAL_DEVICE_TYPE_DAEMON) snprintf(line, sizeof line, "Nestrel,UNKOWN\n");
    else snprintf(line, sizeof line, "Nestrel,%s\n", config->device_cfg.chip_type);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "device_type_write: %s", line);
    char host[kPathMax];
    // A path that can't be resolved takes the same failure exit as a failed open. Mode "w" empties
    // an existing file, so old lines don't survive, and "e" closes the descriptor on exec.
    FILE* f = platform_path_resolve(path, host, sizeof host) >= 0 ? fopen(host, "we") : nullptr;
    if (!f) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "device_type_write fail (filename:%s)", path);
        return false;
    }
    fputs(line, f);
    fprintf(f, "%s,%s\n", kVersionText, GNSS_SOURCE_REVISION);
    fclose(f);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "device_type_write success");
    return true;
}

int LAL_GetMemorySizeKB(void) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(getpid()));
    FILE* f = fopen(path, "re");
    // 0 stands for "not known" and is below the limit, so a failed read doesn't trigger the
    // assert.
    if (!f) return 0;
    char line[256];
    int kb = 0;
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "VmRSS:", 6) != 0) continue;
        // The line looks like "VmRSS:", a tab, padding and "123456 kB". Cutting at the last space
        // removes the unit, and line + 7 skips the label and the tab; atoi passes over the padding
        // and gives 123456.
        char* last_space = strrchr(line, ' ');
        if (last_space) *last_space = 0;
        kb = strlen(line) > 7 ? atoi(line + 7) : 0;
        break;
    }
    fclose(f);
    return kb;
}

void lal_check_memory_size(void) {
    const int64_t now = getSystemTimeMS();
    // The state thread may come here on every wake-up; this keeps reads of /proc apart. 60000 ms
    // after the last check it still returns, at 60001 ms it measures.
    if (g_last_memory_check_ms != 0 && now - g_last_memory_check_ms < LAL_MEMORY_CHECK_PERIOD_MS) return;
    g_last_memory_check_ms = now;
    const int kb = LAL_GetMemorySizeKB();
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: memSize=%d(KB) lastMemChkTime=%u", "lal_check_memory_size", kb,
                                    static_cast<unsigned>(now / 1000));
    // The limit itself is allowed: 524288 KB passes, 524289 KB asserts.
    if (kb > LAL_MEMORY_LIMIT_KB) {
        log_uni_text_stated_source_util(LAL_LOG_EMERG, "memSize=%d", kb);
        char text[32];
        snprintf(text, sizeof text, "memSize=%ld", static_cast<long>(kb));
        lal_util_assert(text, "gnss_core/orvo_host/lal/lal_state", 710);
    }
}

}  // extern "C"
