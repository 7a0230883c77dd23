#include "swd_dispatch.h"

#include <openssl/err.h>

#include "keys/km_key_objects.h"
#include "km_errors.h"
#include "der/km_asn1_util.h"
#include "keys/km_configured.h"
#include "log/km_log.h"
#include "km_request_copy.h"
#include "swd_verify.h"

namespace {

struct swd_registration {
    uint32_t cmd;
    swd_handler handler;
    const char* name;
    bool needs_configure;
};

// The gate column: whether the command waits for the configure command.
#define KM_GATE_CONFIGURED true
#define KM_GATE_ANY false

constexpr swd_registration kRegistrations[] = {
#define KM_COMMAND(constant, id, handler, gate) {constant, handler, #handler, KM_GATE_##gate},
#include "km_commands.def"
#undef KM_COMMAND
};

#undef KM_GATE_CONFIGURED
#undef KM_GATE_ANY

constexpr bool rows_are_sound() {
    for (size_t i = 0; i < sizeof kRegistrations / sizeof kRegistrations[0]; ++i) {
        if (kRegistrations[i].cmd < 1 || kRegistrations[i].cmd > SWD_MAX_CMD) return false;
        if (i > 0 && kRegistrations[i - 1].cmd >= kRegistrations[i].cmd) return false;
    }
    return true;
}
static_assert(rows_are_sound(), "command rows ascend, once per id, inside the served range");
static_assert(SWD_CB_TABLE_SIZE == SWD_MAX_CMD + 1, "the handler table has a slot for every id");

// The gate of each id, worked out when the program is built; an id without a row never reaches
// the gate, since the request checks refuse it first.
struct gate_index {
    bool needs_configure[SWD_CB_TABLE_SIZE] = {};
};

constexpr gate_index make_gate_index() {
    gate_index index;
    for (const auto& reg : kRegistrations) index.needs_configure[reg.cmd] = reg.needs_configure;
    return index;
}

constexpr gate_index kGate = make_gate_index();

swd_cb_entry swd_cb_table[SWD_CB_TABLE_SIZE];
uint8_t swd_cb_table_filled;

void swd_register_cb(uint32_t cmd, swd_handler handler, const char* name) {
    if (swd_cb_table[cmd].handler) {
        KM_LOGE("%serror: swd_cb_table[0x%08x] is already exists", cmd);
        return;
    }
    swd_cb_table[cmd] = {handler, name};
}

void swd_fill_cb_table() {
    if (swd_cb_table_filled) return;
    for (const auto& reg : kRegistrations) swd_register_cb(reg.cmd, reg.handler, reg.name);
    swd_cb_table_filled = 1;
}

// The configure gate of the command table.
bool swd_cmd_needs_configure(uint32_t cmd) { return cmd < SWD_CB_TABLE_SIZE && kGate.needs_configure[cmd]; }

int32_t swd_cmd_init(uint32_t cmd) {
    if (swd_cmd_needs_configure(cmd) && !km_is_configured()) {
        KM_LOGE("%sKeymaster not configured (cmd = %u)", cmd);
        return KM_ERROR_KEYMASTER_NOT_CONFIGURED;
    }
    return 0;
}

// A record that outlives its request: put back into the state of a new one when the request
// ends (what freeing it would release is released, wiped alike), it serves the next request
// without its fixed fields being made and freed again. The request record keeps its optional
// values too, emptied, for the next request to be read into.
struct spare_record {
    const km_record_type* type;
    void* rec;
    km_kept_values* kept;

    void* take() {
        void* taken = rec;
        rec = nullptr;
        return taken;
    }
    void give_back(void* done) {
        if (!done) return;
        if (rec || !km_record_reset(type, done, kept)) {
            km_record_free(type, done);
            return;
        }
        rec = done;
    }
};

// The next request is decoded into the spare request record, reading its fixed fields in place.
km_kept_values g_kept_req_values;
spare_record g_spare_req = {&KM_INDATA_type, nullptr, &g_kept_req_values};
spare_record g_spare_resp = {&KM_OUTDATA_type, nullptr, nullptr};

KM_INDATA* swd_get_indata(const km_shared_buf* in) {
    uint8_t* record = nullptr;
    uint64_t len = 0;
    if (shared_mem_get_buf_ptr(in, &record, &len) != 0) {
        KM_LOGE("%sshared_mem_get_buf_ptr() failed");
        return nullptr;
    }
    // Decoded from a private copy: the client can change shared memory while we read it. The
    // request's long byte strings are views of the copy, which is wiped when the request ends.
    uint8_t* copy = km_request_copy_take(record, len);
    void* req = copy ? km_record_from_der_borrowing(&KM_INDATA_type, copy, len, g_spare_req.take(), g_spare_req.kept) : nullptr;
    if (!req) KM_LOGE("%sd2i_KM_INDATA() failed");
    return static_cast<KM_INDATA*>(req);
}

KM_OUTDATA* swd_take_outdata() {
    auto* resp = static_cast<KM_OUTDATA*>(g_spare_resp.take());
    return resp ? resp : KM_OUTDATA_new();
}

KM_OUTDATA* swd_init_outdata(const km_shared_buf* out) {
    KM_OUTDATA* resp = swd_take_outdata();
    if (!resp) {
        KM_LOGE("%sKM_OUTDATA_new() failed");
        return nullptr;
    }
    if (swd_set_outdata(resp, out, KM_ERROR_SECURE_HW_COMMUNICATION_FAILED, true) != 0) {
        KM_LOGE("%sFailed to set outdata");
        KM_OUTDATA_free(resp);
        return nullptr;
    }
    return resp;
}

// The line that closes a command names it and its result, and most requests repeat the result
// of the last request of their command: each command keeps its last line, which is formatted
// again only for another result.
struct result_line {
    bool known;
    int32_t result;
    km_log_kept_line line;
};
result_line g_result_lines[SWD_CB_TABLE_SIZE];

int32_t swd_run_cb(uint32_t cmd, const KM_INDATA* in, KM_OUTDATA* out) {
    if (cmd < 1 || cmd > SWD_MAX_CMD) {
        KM_LOGE("%sinvalid cmd: 0x%08x", cmd);
        return KM_ERROR_INVALID_ARGUMENT;
    }
    const swd_cb_entry& entry = swd_cb_table[cmd];
    if (!entry.handler) {
        KM_LOGE("%serror: swd_cb_table[0x%08x] is NULL", cmd);
        return KM_ERROR_INVALID_ARGUMENT;
    }
    uint32_t pid = 0;
    if (asn1_get_uint32(in->pid, &pid) != 0) KM_LOGE("%scan't get pid");
    km_log_dbg(pid);
    km_log_dbg_line(entry.name);
    int32_t result = entry.handler(in, out);
    result_line& last = g_result_lines[cmd];
    if (last.known && last.result == result) {
        km_log_write_kept(KM_LOG_WRN, &last.line);
    } else {
        KM_LOG_KEEPING(&last.line, KM_LOG_WRN, "%s%s() returns %d", entry.name, result);
        last.known = true;
        last.result = result;
    }
    return result;
}

// The response's own values are rewritten in place: a new response already holds them.
bool copy_value(km_asn1_string** slot, const km_asn1_string* from) {
    if (!from) return false;
    if (!*slot) return (*slot = km_asn1_string_dup(from)) != nullptr;
    if (!km_asn1_string_set(*slot, from->data, from->length)) return false;
    (*slot)->type = from->type;
    return true;
}

// Steps 5 to 10 of a request whose records exist: the result to answer with.
int32_t swd_serve(const KM_INDATA* req, KM_OUTDATA* resp) {
    if (!copy_value(&resp->pid, req->pid)) {
        KM_LOGE("%sASN1_INTEGER_dup() failed");
        return KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
    }

    // The check reads the command number as km_get_ASN1_INTEGER would, and passes it on.
    uint32_t cmd = 0;
    int32_t r = swd_verify_input(req, &cmd);
    if (r != 0) {
        KM_LOGE("%sswd_verify_input() failed");
        return r;
    }
    swd_fill_cb_table();
    r = swd_cmd_init(cmd);
    if (r != 0) {
        KM_LOGE("%sFailed to init");
        return r;
    }
    if (!km_ASN1_INTEGER_assign(&resp->cmd, cmd)) {
        KM_LOGE("%sASN1_INTEGER_set failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return swd_run_cb(cmd, req, resp);
}

// A request that cannot be read still gets an answer the client reads as a failure, instead
// of whatever the output buffer held before.
void swd_answer_unreadable(const km_shared_buf* out) {
    KM_OUTDATA* resp = swd_init_outdata(out);
    if (resp) g_spare_resp.give_back(resp);
}

void swd_request_cleanup(KM_INDATA* req, KM_OUTDATA* resp) {
    km_log_lines_free();
    if (resp) {
        g_spare_resp.give_back(resp);
    }
    g_spare_req.give_back(req);
    // After the request and every value that may still view its copy.
    km_request_copy_release();
    km_key_objects_clean();
    // The library's error queue is left empty for the next request; looking costs a fraction
    // of clearing, and most requests leave nothing in it.
    if (ERR_peek_error() != 0) ERR_clear_error();
}

}  // namespace

const swd_cb_entry* swd_cb_lookup(uint32_t cmd) {
    if (!swd_cb_table_filled || cmd >= SWD_CB_TABLE_SIZE || !swd_cb_table[cmd].handler) return nullptr;
    return &swd_cb_table[cmd];
}

void tz_process_command(const km_shared_buf* in, const km_shared_buf* out) {
    KM_INDATA* req = swd_get_indata(in);
    if (!req) {
        KM_LOGE("%sFailed to get indata");
        swd_answer_unreadable(out);
        swd_request_cleanup(nullptr, nullptr);
        return;
    }
    KM_OUTDATA* resp = swd_init_outdata(out);
    if (!resp) {
        KM_LOGE("%sFailed to form out");
        swd_request_cleanup(req, nullptr);
        return;
    }
    int32_t error = swd_serve(req, resp);
    if (swd_set_outdata(resp, out, error) != 0) KM_LOGE("%sswd_set_outdata() failed");
    swd_request_cleanup(req, resp);
}
