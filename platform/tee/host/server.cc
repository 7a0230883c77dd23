// The request loop of tee-host.

#include "server.h"

#include "mapping.h"
#include "socket_io.h"
#include "tee_wire.h"

#include <muraven/runtime.h>

#include <android/log.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace muraven::host {
namespace {

constexpr char kTag[] = "tee-host";

struct Client {
    std::set<uint32_t> sessions;  // the runtime sessions this client opened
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

// Serves one message of a client; false when the client is gone or broke the protocol.
bool serve_message(int sock, Client& client) {
    alignas(8) uint8_t buffer[sizeof(wire::Request) + 1];
    std::vector<int> fds;
    ssize_t n = wire::receive_message(sock, buffer, sizeof buffer, &fds);
    if (n <= 0) return false;
    wire::Request request{};
    std::string why;
    wire::Reply reply{};
    bool keep = true;
    if (wire::parse_request(buffer, static_cast<size_t>(n), fds.size(), &request, &why)) {
        reply = handle(client, request, fds);
    } else {
        __android_log_print(ANDROID_LOG_WARN, kTag, "refusing request: %s", why.c_str());
        reply = wire::Reply{wire::kMagic, TEE_ERROR_BAD_PARAMETERS, TEE_ORIGIN_COMMS, 0, {}};
    }
    for (int fd : fds)
        if (fd >= 0) close(fd);
    if (!wire::send_message(sock, &reply, sizeof reply, nullptr, 0)) keep = false;
    return keep;
}

int listen_on(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    unlink(path.c_str());
    if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(sock, 16) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

void drop_client(int sock, Client& client) {
    for (uint32_t id : client.sessions) close_client_session(id);
    close(sock);
}

}  // namespace

bool serve(const std::string& path, const volatile std::sig_atomic_t& stop) {
    int listener = listen_on(path);
    if (listener < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot listen on %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    __android_log_print(ANDROID_LOG_INFO, kTag, "serving on %s", path.c_str());
    std::map<int, Client> clients;
    while (!stop) {
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (const auto& [sock, client] : clients) fds.push_back({sock, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 200) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            auto it = clients.find(fds[i].fd);
            if ((fds[i].revents & POLLIN) == 0 || !serve_message(it->first, it->second)) {
                drop_client(it->first, it->second);
                clients.erase(it);
            }
        }
        if (fds[0].revents & POLLIN) {
            int sock = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (sock >= 0) clients[sock] = Client{};
        }
    }
    for (auto& [sock, client] : clients) drop_client(sock, client);
    close(listener);
    unlink(path.c_str());
    return true;
}

}  // namespace muraven::host
