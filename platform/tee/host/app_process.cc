// One application's process: the requests tee-host forwards to it, run on this process's
// runtime. Inline references are used where they arrived (inputs) or in a workspace (outputs);
// memfd references are mapped in, each file once.

#include "app_process.h"

#include "mapping.h"
#include "socket_io.h"
#include "tee_wire.h"

#include <muraven/runtime.h>
#include <platform/log_capture.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace muraven::host {
namespace {

struct Client {
    std::set<uint32_t> sessions;  // the runtime sessions opened through this connection
};

// Where a request's references live while it runs: the received message and a workspace for
// output references, both made once for the process and reused.
struct Buffers {
    static constexpr size_t kAlign = 64;
    uint8_t* payload = alloc();    // the inline input bytes as they arrive
    uint8_t* workspace = alloc();  // the output-only references
    ~Buffers() {
        ::operator delete[](payload, std::align_val_t(kAlign));
        ::operator delete[](workspace, std::align_val_t(kAlign));
    }
    static uint8_t* alloc() {
        return static_cast<uint8_t*>(::operator new[](wire::kMaxInlineBytes + 1, std::align_val_t(kAlign)));
    }
};

// Builds the application's parameters: values as sent, inline references where their bytes are,
// memfd references mapped.
bool build_params(const wire::Request& r, Buffers& buffers, std::vector<int>& fds, MappedFiles& files,
                  TEE_Param (&params)[TEE_NUM_PARAMS]) {
    size_t next_fd = 0, in_at = 0, out_at = 0;
    bool ok = true;
    for (uint32_t i = 0; i < wire::kMaxParams; ++i) {
        uint32_t type = TEE_PARAM_TYPE_GET(r.param_types, i);
        params[i] = TEE_Param{};
        if (wire::is_value(type)) {
            params[i].value = {static_cast<uint32_t>(r.params[i].a), static_cast<uint32_t>(r.params[i].b)};
        } else if (wire::is_memref(type) && (r.inline_refs >> i & 1) != 0) {
            const size_t size = static_cast<size_t>(r.params[i].b);
            uint8_t* data = nullptr;
            if (wire::carries_input(type)) {
                data = buffers.payload + in_at;
                in_at += wire::inline_span(size);
            } else {
                data = buffers.workspace + out_at;
                out_at += wire::inline_span(size);
                std::memset(data, 0, size);
            }
            params[i].memref = {size == 0 ? nullptr : data, static_cast<uint32_t>(size)};
        } else if (wire::is_memref(type)) {
            int fd = fds[next_fd];
            fds[next_fd++] = -1;  // map() closes it
            void* data = nullptr;
            ok = files.map(fd, r.params[i].a, r.params[i].b, type == TEE_PARAM_TYPE_MEMREF_INPUT, &data) && ok;
            params[i].memref = {data, static_cast<uint32_t>(r.params[i].b)};
        }
    }
    return ok;
}

// The reply's header: values out and the references' answered sizes.
void fill_outputs(uint32_t types, const TEE_Param (&params)[TEE_NUM_PARAMS], wire::Reply* reply) {
    for (uint32_t i = 0; i < wire::kMaxParams; ++i) {
        uint32_t type = TEE_PARAM_TYPE_GET(types, i);
        if (wire::is_value(type)) reply->params[i] = {params[i].value.a, params[i].value.b};
        else if (wire::is_memref(type)) reply->params[i] = {0, params[i].memref.size};
    }
}

wire::Reply handle(Client& client, const wire::Request& r, Buffers& buffers, std::vector<int>& fds,
                   MappedFiles& files, TEE_Param (&params)[TEE_NUM_PARAMS]) {
    wire::Reply reply{};
    reply.magic = wire::kMagic;
    reply.origin = TEE_ORIGIN_TEE;
    reply.result = TEE_ERROR_BAD_PARAMETERS;
    if (r.op != wire::kOpenSession && client.sessions.count(r.session) == 0) return reply;
    if (r.op == wire::kCloseSession) {
        close_client_session(r.session);
        client.sessions.erase(r.session);
        reply.result = TEE_SUCCESS;
        return reply;
    }
    if (!build_params(r, buffers, fds, files, params)) {
        reply.origin = TEE_ORIGIN_COMMS;
        return reply;
    }
    if (r.op == wire::kOpenSession) {
        uint32_t id = 0;
        reply.result = open_client_session(uuid_from_bytes(r.uuid), r.param_types, params, Sharing::kShared,
                                           &id, &reply.origin);
        if (reply.result == TEE_SUCCESS) {
            client.sessions.insert(id);
            reply.session = id;
        }
    } else {
        reply.result = invoke_client_session(r.session, r.command, r.param_types, params, Sharing::kShared,
                                             &reply.origin);
        reply.session = r.session;
    }
    fill_outputs(r.param_types, params, &reply);
    return reply;
}

// Sends the reply with the bytes of its inline output references.
bool send_reply(int sock, const wire::Request& r, const wire::Reply& reply, const TEE_Param (&params)[TEE_NUM_PARAMS],
                bool with_outputs) {
    iovec pieces[1 + wire::kMaxParams];
    size_t count = 0;
    pieces[count++] = {const_cast<wire::Reply*>(&reply), sizeof reply};
    for (uint32_t i = 0; with_outputs && i < wire::kMaxParams; ++i) {
        uint32_t type = TEE_PARAM_TYPE_GET(r.param_types, i);
        if ((r.inline_refs >> i & 1) == 0 || !wire::carries_output(type)) continue;
        size_t size = std::min<size_t>(params[i].memref.size, r.params[i].b);
        if (size == 0) continue;
        pieces[count++] = {params[i].memref.buffer, size};
    }
    return wire::send_message(sock, pieces, count, nullptr, 0);
}

}  // namespace

void serve_app_process(int sock) {
    Client client;
    Buffers buffers;
    MappedFiles files;
    for (;;) {
        wire::Request request{};
        std::vector<int> fds;
        // The header lands in its record and the inline bytes in the aligned payload; one byte
        // more shows an oversized message.
        iovec pieces[2] = {{&request, sizeof request}, {buffers.payload, wire::kMaxInlineBytes + 1}};
        ssize_t n = wire::receive_message(sock, pieces, 2, &fds);
        if (n <= 0) break;
        std::string why;
        wire::Request checked{};
        bool valid = wire::parse_request(reinterpret_cast<const uint8_t*>(&request), static_cast<size_t>(n),
                                         fds.size(), &checked, &why);
        wire::Reply reply{wire::kMagic, TEE_ERROR_BAD_PARAMETERS, TEE_ORIGIN_COMMS, 0, {}};
        TEE_Param params[TEE_NUM_PARAMS] = {};
        bool ran = false;
        files.begin_request();
        if (valid) {
            reply = handle(client, checked, buffers, fds, files, params);
            ran = checked.op != wire::kCloseSession && reply.origin != TEE_ORIGIN_COMMS &&
                  (checked.op == wire::kOpenSession || client.sessions.count(checked.session) != 0);
        }
        for (int fd : fds)
            if (fd >= 0) close(fd);
        // The request's console lines reach stderr before its reply, as the normal world drains
        // the secure world's log when a call returns; a later crash cannot lose them.
        platform::log::flush_console();
        if (!send_reply(sock, checked, reply, params, ran)) break;
    }
    for (uint32_t id : client.sessions) close_client_session(id);
    shutdown();  // the application's destroy entry point
    close(sock);
}

}  // namespace muraven::host
