// One application's process: the requests tee-host forwards to it, run on this process's
// runtime with the client's memfds mapped in.

#include "app_process.h"

#include "mapping.h"
#include "request.h"
#include "tee_wire.h"

#include <muraven/runtime.h>
#include <platform/log_capture.h>

#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace muraven::host {
namespace {

struct Client {
    std::set<uint32_t> sessions;  // the runtime sessions opened through this connection
};

// Builds the application's parameters: values as sent, references into the mapped memfds.
bool build_params(const wire::Request& r, std::vector<int>& fds, Mapping (&maps)[wire::kMaxParams],
                  TEE_Param (&params)[TEE_NUM_PARAMS]) {
    size_t next_fd = 0;
    bool ok = true;
    for (uint32_t i = 0; i < wire::kMaxParams; ++i) {
        uint32_t type = TEE_PARAM_TYPE_GET(r.param_types, i);
        params[i] = TEE_Param{};
        if (wire::is_value(type)) {
            params[i].value = {static_cast<uint32_t>(r.params[i].a), static_cast<uint32_t>(r.params[i].b)};
        } else if (wire::is_memref(type)) {
            int fd = fds[next_fd];
            fds[next_fd++] = -1;  // the mapping owns it now
            ok = maps[i].map(fd, r.params[i].a, r.params[i].b, type == TEE_PARAM_TYPE_MEMREF_INPUT) && ok;
            params[i].memref = {maps[i].data(), static_cast<uint32_t>(r.params[i].b)};
        }
    }
    return ok;
}

void fill_outputs(uint32_t types, const TEE_Param (&params)[TEE_NUM_PARAMS], wire::Reply* reply) {
    for (uint32_t i = 0; i < wire::kMaxParams; ++i) {
        uint32_t type = TEE_PARAM_TYPE_GET(types, i);
        if (wire::is_value(type)) reply->params[i] = {params[i].value.a, params[i].value.b};
        else if (wire::is_memref(type)) reply->params[i] = {0, params[i].memref.size};
    }
}

wire::Reply handle(Client& client, const wire::Request& r, std::vector<int>& fds) {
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
    Mapping maps[wire::kMaxParams];
    TEE_Param params[TEE_NUM_PARAMS];
    if (!build_params(r, fds, maps, params)) {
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

}  // namespace

void serve_app_process(int sock) {
    Client client;
    auto handler = [&client](const wire::Request& request, std::vector<int>& fds, wire::Reply* reply) {
        *reply = handle(client, request, fds);
        // The request's console lines reach stderr before its reply, as the normal world drains
        // the secure world's log when a call returns; a later crash cannot lose them.
        platform::log::flush_console();
        return true;
    };
    while (serve_one_request(sock, handler)) {
    }
    for (uint32_t id : client.sessions) close_client_session(id);
    shutdown();  // the application's destroy entry point
    close(sock);
}

}  // namespace muraven::host
