// tee-host's request loop: it accepts clients and routes each session to the process of its
// application, starting that process on the application's first session.

#include "server.h"

#include "request.h"
#include "tee_wire.h"
#include "worker.h"

#include <muraven/runtime.h>

#include <android/log.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

namespace muraven::host {
namespace {

constexpr char kTag[] = "tee-host";

using UuidKey = std::array<uint8_t, 16>;

struct Session {
    UuidKey app;
    uint32_t app_session;  // the session's number in the application's process
    int client;            // the connection that opened it
};

class Router {
public:
    explicit Router(std::function<void(const UuidKey&)> setup) : setup_(std::move(setup)) {}
    ~Router() {
        for (auto& [key, worker] : workers_) stop_worker(worker);
    }

    wire::Reply handle(int client, wire::Request request, const std::vector<int>& fds) {
        if (request.op == wire::kOpenSession) return open(client, request, fds);
        auto it = sessions_.find(request.session);
        if (it == sessions_.end() || it->second.client != client) return failure(TEE_ERROR_BAD_PARAMETERS);
        Session session = it->second;
        uint32_t id = request.session;
        request.session = session.app_session;
        wire::Reply reply;
        if (!call(session.app, request, fds, &reply)) return failure(TEE_ERROR_TARGET_DEAD);
        reply.session = id;
        if (request.op == wire::kCloseSession) sessions_.erase(id);
        return reply;
    }

    // Closes the sessions of a client that went away.
    void drop_client(int client) {
        std::vector<Session> gone;
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if (it->second.client == client) {
                gone.push_back(it->second);
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
        for (const Session& session : gone) {
            wire::Request close_request{};
            close_request.magic = wire::kMagic;
            close_request.op = wire::kCloseSession;
            close_request.session = session.app_session;
            wire::Reply ignored;
            call(session.app, close_request, {}, &ignored);
        }
    }

private:
    static wire::Reply failure(TEE_Result result) {
        return wire::Reply{wire::kMagic, result, TEE_ORIGIN_TEE, 0, {}};
    }

    wire::Reply open(int client, const wire::Request& request, const std::vector<int>& fds) {
        UuidKey app;
        std::memcpy(app.data(), request.uuid, app.size());
        if (workers_.count(app) == 0) {
            Worker worker;
            if (!start_worker([this, app] { setup_(app); }, &worker)) return failure(TEE_ERROR_OUT_OF_MEMORY);
            workers_[app] = worker;
        }
        wire::Reply reply;
        if (!call(app, request, fds, &reply)) return failure(TEE_ERROR_TARGET_DEAD);
        if (reply.result == TEE_SUCCESS) {
            uint32_t id = next_session_++;
            if (next_session_ == 0) next_session_ = 1;
            sessions_[id] = {app, reply.session, client};
            reply.session = id;
        } else if (!has_sessions(app)) {
            // Nothing runs there (an unknown application, or one that refused): end the process.
            stop_worker(workers_[app]);
            workers_.erase(app);
        }
        return reply;
    }

    bool has_sessions(const UuidKey& app) const {
        for (const auto& [id, session] : sessions_)
            if (session.app == app) return true;
        return false;
    }

    // Forwards to the application's process; a process that is gone takes its sessions along.
    bool call(const UuidKey& app, const wire::Request& request, const std::vector<int>& fds, wire::Reply* reply) {
        auto it = workers_.find(app);
        if (it == workers_.end()) return false;
        if (forward(it->second, request, fds, reply)) return true;
        __android_log_print(ANDROID_LOG_ERROR, kTag, "application %s died", uuid_text(uuid_from_bytes(app.data())).c_str());
        stop_worker(it->second);
        workers_.erase(it);
        for (auto s = sessions_.begin(); s != sessions_.end();) s = s->second.app == app ? sessions_.erase(s) : std::next(s);
        return false;
    }

    std::function<void(const UuidKey&)> setup_;
    std::map<UuidKey, Worker> workers_;
    std::map<uint32_t, Session> sessions_;
    uint32_t next_session_ = 1;
};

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

}  // namespace

bool serve(const std::string& path, const std::function<void(const uint8_t*)>& app_setup,
           const volatile std::sig_atomic_t& stop) {
    int listener = listen_on(path);
    if (listener < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot listen on %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    __android_log_print(ANDROID_LOG_INFO, kTag, "serving on %s", path.c_str());
    Router router([&app_setup](const UuidKey& app) { app_setup(app.data()); });
    std::vector<int> clients;
    while (!stop) {
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (int sock : clients) fds.push_back({sock, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 200) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            int sock = fds[i].fd;
            auto handler = [&router, sock](const wire::Request& request, std::vector<int>& attached) {
                return router.handle(sock, request, attached);
            };
            if ((fds[i].revents & POLLIN) == 0 || !serve_one_request(sock, handler)) {
                router.drop_client(fds[i].fd);
                close(fds[i].fd);
                std::erase(clients, fds[i].fd);
            }
        }
        if (fds[0].revents & POLLIN) {
            int sock = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (sock >= 0) clients.push_back(sock);
        }
    }
    for (int sock : clients) {
        router.drop_client(sock);
        close(sock);
    }
    close(listener);
    unlink(path.c_str());
    return true;
}

}  // namespace muraven::host
