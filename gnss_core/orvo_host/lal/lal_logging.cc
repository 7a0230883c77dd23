// The logging setup run at the end of LAL_Start, the log file and the encrypted TCP log
// server as transport users, and the switch of the chip's debug output.
#include "lal/lal_logging.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <platform/paths.h>

#include "betp/betp_send.h"
#include "codec/osp_catalogue.h"
#include "codec/osp_messages.h"
#include "config/lal_config.h"
#include "config/lal_filter.h"
#include "interceptors/lal_interceptor.h"
#include "util/config_mgr.h"
#include "util/log/lal_log.h"
#include "util/log/lal_log_key.h"
#include "util/xport/log_clients.h"

namespace {

// Sets up the log destinations and switches the chip's debug output. The file writer and the TCP
// server follow one path: read the key, create a connection, register it with the router, then
// block kLogProto on its filter. Their handles stay in globals until the matching close function
// clears them. initialize_lal_logging chooses what to start from the device type and settings, and
// needs an initialised router because registration fails without one. The debug functions send the
// chip the same message id with different bytes.
constexpr uint16_t kFileHeaderMsgid = 65359;       // OSP 79/255
constexpr uint16_t kInternalDebugMsgid = 228;  // OSP 0/228
constexpr uint16_t kIcdHashMsgid = 4830;       // OSP 18/222
constexpr unsigned kLogProto = 4;              // kept out of the log channels
constexpr int kPathMax = 2048;

lal_registered_user_t* g_file_writer = nullptr;
lal_registered_user_t* g_tcp_server = nullptr;
lal_registered_user_t* g_debug_user = nullptr;
// Set after the first start attempt, whether or not it gave a server, and not cleared when the
// server is closed. The setup therefore tries at most once per process.
uint8_t g_tcp_started = 0;
uint8_t g_chip_debug = 0;

// The router stores a pointer to this object, not a copy, so it must live as long as the router
// uses it.
lal_chip_interceptor_t g_debug_interceptor = {"LogDebugInterceptor", nullptr, lal_debug_interceptor_from_chip, nullptr};

void block_log_proto(lal_registered_user_t* user) {
    if (lal_filter_t* f = lal_Get_Filter(user)) LAL_Filter_PROTO(f, kLogProto);
}

void start_tcp_server() {
    uint8_t key[LAL_LOG_KEY_SIZE];
    const int have_key = lal_log_key_read(key);
    // No key means no connection and so no server.
    xport_connection_t* conn = have_key ? XPORT_CreateEncryptedTCPServerClient(key, LAL_LOG_KEY_SIZE) : nullptr;
    memset(key, 0, sizeof key);  // the key is a secret: wiped once handed over
    if (!conn) return;
    // Registration takes over the connection: if the router is not initialised, it destroys the
    // connection and returns null, so nothing needs freeing here.
    g_tcp_server = LAL_Register_XPORT_Connection(conn);
    if (g_tcp_server) block_log_proto(g_tcp_server);
}

// Copies sizeof m.bytes bytes, so the caller's buffer must hold at least that many.
void send_internal_debug(const uint8_t* bytes) {
    osp_internal_debug_t m;
    memcpy(m.bytes, bytes, sizeof m.bytes);
    LAL_SendOSP(&m, sizeof m, kInternalDebugMsgid);
}

// The catalogue identification that opens every log file (the file writer's header).
int make_file_header(uint8_t* frame, uint32_t capacity, uint32_t* length) {
    osp_catalogue_id_t id;
    // Clearing the struct first keeps padding and unused date bytes at zero. The copy below stops
    // one byte early, so the date stays terminated even when the source is too long.
    memset(&id, 0, sizeof id);
    strncpy(id.date, sha512_Protocols_xml_date, sizeof id.date - 1);
    memcpy(id.sha512, sha512_Protocols_xml, sizeof id.sha512);
    return betp_encode_for_send_in(KAXO_PARSER_OSP, &id, sizeof id, kFileHeaderMsgid, OSP_DIR_ANY, frame, capacity,
                                   length, BETP_SEQ_NONE);
}

// The constructor runs during static initialisation, which puts the header maker in place before
// the setup code creates a file writer. Nothing reads the object, but removing it would remove
// that call.
struct header_maker_installer_t {
    header_maker_installer_t() { xport_file_writer_set_header_maker(make_file_header); }
} g_header_maker_installer;

}  // namespace

extern "C" {

int initialize_lal_logging(void) {
    lal_host_config_t* config = lal_get_host_config();
    // A daemon device gets no file writer, interceptor or debug user from here. The TCP server
    // check and initialize_lal_logger below still run for it.
    if (config->device_cfg.type != LAL_DEVICE_TYPE_DAEMON) {
        // With debug_enable set, the file writer starts regardless of the logging property, which
        // is cleared. lal_orvologger_debug sends nothing in this mode.
        if (config_int("debug_enable", 0) != 0) {
            set_logging_status_sysprop(0);
            lal_init_file_writer();
        } else {
            initialize_logging_interceptor();
            if (get_logging_status_sysprop()) {
                // The property asks for logging and then receives the outcome: it stays 1 only
                // when the log path is writable, and chip debug is switched on only then.
                if (lal_init_file_writer()) {
                    lal_orvologger_debug(1);
                    set_logging_status_sysprop(1);
                } else {
                    set_logging_status_sysprop(0);
                }
            }
        }
        lal_router_add_chip_interceptor(&g_debug_interceptor);
        static lal_registration_t debug_user = {"LogDebugUser", lal_debug_user_opstate, lal_debug_user_osp, nullptr};
        // With no filter given, the router makes one, and because this user has no callback in the
        // last slot it is limited to OSP messages. The registration is copied.
        g_debug_user = LAL_Register(&debug_user, nullptr);
    }
    // The encrypted log server opens only on both opt-ins.
    const int allowed = config_int("OrvoLogger_Allowed", 0);
    if (config_int("encrypted_tcp_server_force", 0) == 1 && (allowed == 1 || allowed == 2) && !g_tcp_started) {
        start_tcp_server();
        g_tcp_started = 1;
    }
    initialize_lal_logger();
    return 0;
}

void update_lal_logging(void) {}

// With the default folder this gives /data/vendor/gps/rawbinlog.out. A path that does not fit is
// cut to size and still terminated.
void lal_log_file_path(char* out, uint32_t size) {
    snprintf(out, size, "%s/%s.out", config_string("debug_dir", "/data/vendor/gps"), "rawbinlog");
}

// The result tells whether the path can be written, checked after the connection is made; it does
// not tell whether registration succeeded.
int lal_init_file_writer(void) {
    int count = static_cast<uint16_t>(config_int("uni_log_max_file_count", 3));
    // At least 3 files are used, so a setting of 2 becomes 3. The writer is given one less than
    // the count: 3 passes 2, and 5 passes 4.
    if (count <= 2) count = 3;
    // Widening before the shift matters for large settings: 4096 MB is 4294967296 bytes, one more
    // than 32 bits can hold. The default 256 gives 268435456.
    const uint64_t max_size = static_cast<uint64_t>(config_int("uni_log_max_size_mb", 256)) << 20;
    const uint64_t total = static_cast<uint64_t>(config_int("uni_log_total_max_size_mb", 1024)) << 20;
    char path[kPathMax];
    lal_log_file_path(path, sizeof path);
    uint8_t key[LAL_LOG_KEY_SIZE];
    const int have_key = lal_log_key_read(key);
    xport_connection_t* conn = XPORT_CreateFileWriterClient(path, 0, max_size, total, static_cast<uint16_t>(count - 1),
                                                            have_key ? key : nullptr, have_key ? LAL_LOG_KEY_SIZE : 0);
    memset(key, 0, sizeof key);
    if (conn) {
        g_file_writer = LAL_Register_XPORT_Connection(conn);
        if (g_file_writer) block_log_proto(g_file_writer);
    }
    // Writable: the file itself, or its folder while the file does not exist yet.
    char host_path[kPathMax], host_folder[kPathMax];
    if (platform_path_resolve(path, host_path, sizeof host_path) < 0) return 0;
    if (access(host_path, W_OK) == 0) return 1;
    if (platform_path_resolve(config_string("debug_dir", "/data/vendor/gps"), host_folder, sizeof host_folder) < 0)
        return 0;
    // An existing file that failed the write check gives 0 even in a writable folder; the folder
    // counts only when there is no file.
    return access(host_path, F_OK) != 0 && access(host_folder, W_OK) == 0 ? 1 : 0;
}

// Does nothing when no writer is registered, so repeated calls are harmless. The router makes the
// actual removal later, in its own pass.
void lal_close_file_writer(void) {
    if (!g_file_writer) return;
    LAL_Unregister(g_file_writer);
    g_file_writer = nullptr;
}

// The writer is not started again here; file logging needs another lal_init_file_writer call. A
// file that does not exist also produces the log line, since unlink fails for it.
void lal_remove_gnss_log(void) {
    lal_close_file_writer();
    char path[kPathMax];
    lal_log_file_path(path, sizeof path);
    if (unlink(path) != 0) log_uni_text_stated_source_util(6, "%s: unlink() errno=%d", "lal_remove_gnss_log", errno);
}

// Keeps the registered user and its filter and reopens only the connection beneath it. Returns 0
// when there is no writer.
int lal_reopen_gnss_log(void) {
    xport_connection_t* conn = g_file_writer ? lal_Get_XPORTConnection(g_file_writer) : nullptr;
    return conn ? XPORT_ReopenFileWriterClient(conn) : 0;
}

// Starts nothing itself. It returns the force setting when that is not zero, else 1 if the setup
// has already made its start attempt, else 0.
int start_lal_encrypted_tcp_server(void) {
    const int force = config_int("encrypted_tcp_server_force", 0);
    log_uni_text_stated_source_util(7, "%s: force=%d started=%d", "start_lal_encrypted_tcp_server", force,
                                    g_tcp_started);
    if (force) return force;  // started (when allowed) by the logging setup
    if (g_tcp_started) return 1;
    // The server listens only on both opt-ins, which the logging setup has checked: without
    // the forcing setting nothing starts here.
    return 0;
}

void lal_close_encrypted_tcp_server(void) {
    if (!g_tcp_server) return;
    LAL_Unregister(g_tcp_server);
    g_tcp_server = nullptr;
}

void lal_orvologger_debug(int enable) {
    if (config_int("debug_enable", 0) != 0) {
        g_chip_debug = 0;
        return;
    }
    uint8_t bytes[LAL_DEBUG_BYTES];
    // The same value goes into every byte: 1 fills the message with 0x01, and 0 clears it.
    memset(bytes, enable, sizeof bytes);
    send_internal_debug(bytes);
    log_uni_text_stated_source_util(6, "%s: ORVOLogger DBG enable %d", "lal_orvologger_debug", enable);
    // lal_debug_user_opstate reads this flag to decide whether to send the switch again when the
    // device is reported enabled.
    g_chip_debug = enable != 0;
}

// Sends the bytes from the host configuration, and only if they were given. Unlike
// lal_orvologger_debug, it ignores debug_enable and leaves g_chip_debug as it is.
void lal_override_debug(void) {
    const lal_host_config_t* config = lal_get_host_config();
    if (!config->debug_settings_given) return;
    send_internal_debug(config->debug_bytes);
    log_uni_text_stated_source_util(6, "%s: KAXO_MSG_QTD_KAXO_INTERNAL sent:", "lal_override_debug");
    for (int half = 0; half < 2; half++) {
        char line[26 * 3 + 1] = {};
        for (int i = 0; i < 26; i++)
            snprintf(line + i * 3, sizeof line - i * 3, i ? " %02x" : "%02x", config->debug_bytes[half * 26 + i]);
        log_uni_text_stated_source_util(6, "%s: %s", "lal_override_debug", line);
    }
}

// The request is a message id with no payload, hence the null pointer and zero length.
void request_icd_hash(void) { lal_SendBETPToDevice(nullptr, 0, KAXO_PARSER_OSP, kIcdHashMsgid); }

lal_registered_user_t* lal_file_writer_handle(void) { return g_file_writer; }
lal_registered_user_t* lal_tcp_server_handle(void) { return g_tcp_server; }
uint8_t lal_chip_debug_flag(void) { return g_chip_debug; }

}  // extern "C"
