// Connecting to a TCP service or to a local stream socket (port "0"; a leading "@" names the
// abstract namespace, as the GNSS daemon's "@GNSSND").
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "util/log/lal_log.h"
#include "util/xport/local_address.h"
#include "util/xport/xport.h"

namespace {

// Turns a host and service into a connected stream socket, or -1. Both entry points resolve the
// name to a list of addresses and try them in order until one connects, closing the socket of each
// failed try. exTcpConnect uses blocking connects, takes the local-socket route for port "0" and
// can report the peer's address. exTcpConnectEx bounds each try with a poll, reports a status code
// and returns a non-blocking socket. The caller owns the descriptor returned.
std::atomic<int> g_tcp_initialised{0};

// Applies to each address, not to the whole call: three silent addresses can take 18 seconds.
constexpr int kConnectTimeoutMs = 6000;

int connect_local(const char* host) {
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "No port defined, using unix domain socket %s", host);
    sockaddr_un address;
    socklen_t length = 0;
    // The length matters as much as the address: in the abstract namespace it decides where the
    // name ends, so connect gets this value and not sizeof address.
    xport_local_address(host, &address, &length);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "AF_UNIX socket failed, %s", strerror(errno));
        return -1;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        log_uni_text_stated_source_util(LAL_LOG_NOTICE, "AF_UNIX connect failed, %s", strerror(errno));
        close(fd);
        return -1;
    }
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "AF_UNIX connect succeeded");
    return fd;
}

// Returns a list the caller must free with freeaddrinfo, or nullptr when the lookup fails.
addrinfo* look_up(const char* host, const char* service) {
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Looking up host \"%s\" service \"%s\"", host, service);
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // Leaves out address families this device has no address for; with AF_UNSPEC below, both IPv4
    // and IPv6 results may otherwise come back.
    hints.ai_flags = AI_ADDRCONFIG;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host, service, &hints, &list);
    if (rc != 0) {
        log_uni_text_stated_source_util(LAL_LOG_NOTICE, "getaddrinfo for %s:%s failed, %s", host, service,
                                        gai_strerror(rc));
        return nullptr;
    }
    return list;
}

}  // namespace

extern "C" {

int exTcpInit(void) {
    g_tcp_initialised.store(1);
    return 1;
}

int exTcpConnect(const char* host, const char* service, void* peer_address_out, unsigned* peer_length_inout) {
    if (!host || !service) return -1;
    exTcpInit();
    // This must precede the lookup, as "0" here selects a local socket. The peer outputs are left
    // untouched on this route.
    if (strcmp(service, "0") == 0) return connect_local(host);

    addrinfo* list = look_up(host, service);
    if (!list) return -1;
    int fd = -1;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            log_uni_text_stated_source_util(LAL_LOG_WARNING, "socket failed, %s", strerror(errno));
            continue;
        }
        if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            log_uni_text_stated_source_util(LAL_LOG_NOTICE, "connect failed, %s", strerror(errno));
            close(fd);
            // Reset so that running out of addresses returns -1 and not the number of a closed
            // socket.
            fd = -1;
            continue;
        }
        log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Connection opened!");
        if (peer_address_out && peer_length_inout) {
            // Copies no more than the caller's buffer holds, yet reports the full length: with
            // room for 16 bytes and a 28-byte address, 16 are copied and the length becomes 28,
            // which shows the cut.
            const unsigned n = *peer_length_inout < ai->ai_addrlen ? *peer_length_inout : ai->ai_addrlen;
            memcpy(peer_address_out, ai->ai_addr, n);
            *peer_length_inout = ai->ai_addrlen;
        }
        break;
    }
    // Only now, since the peer address copied above lives in this list.
    freeaddrinfo(list);
    return fd;
}

// Has no local-socket route: service "0" goes to the lookup like any other. When every address
// fails, the status describes the last one tried, so a timeout followed by a refusal reports
// EXTCP_STATUS_CONNECT.
int exTcpConnectEx(const char* host, const char* service, int* status_out) {
    int status = EXTCP_STATUS_CONNECTED;
    int fd = -1;
    if (!host || !service) {
        status = EXTCP_STATUS_NO_ARGS;
    } else {
        exTcpInit();
        addrinfo* list = look_up(host, service);
        // The loop below does not run for a null list, so this status stands.
        if (!list) status = EXTCP_STATUS_LOOKUP;
        for (addrinfo* ai = list; ai; ai = ai->ai_next) {
            fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
            if (fd < 0) {
                status = EXTCP_STATUS_SOCKET;
                continue;
            }
            // Set before connect, so that connect returns at once with EINPROGRESS and the poll
            // can limit the wait.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
                log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Connection opened_1!");
                status = EXTCP_STATUS_CONNECTED;
                break;
            }
            if (errno == EINPROGRESS) {
                pollfd p = {fd, POLLIN | POLLOUT, 0};
                const int rc = poll(&p, 1, kConnectTimeoutMs);
                if (rc > 0) {
                    int error = 0;
                    socklen_t len = sizeof error;
                    // A ready socket only means the attempt has ended; SO_ERROR tells whether it
                    // succeeded.
                    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) {
                        log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Connection opened_2!");
                        status = EXTCP_STATUS_CONNECTED;
                        break;
                    }
                    log_uni_text_stated_source_util(LAL_LOG_WARNING, "getsockopt failed, %s",
                                                    strerror(error ? error : errno));
                    status = EXTCP_STATUS_SOCKOPT;
                } else if (rc < 0) {
                    log_uni_text_stated_source_util(LAL_LOG_WARNING, "connect failed_2, %s", strerror(errno));
                    status = EXTCP_STATUS_TIMEOUT;
                } else {
                    log_uni_text_stated_source_util(LAL_LOG_WARNING, "connect timeout");
                    status = EXTCP_STATUS_TIMEOUT;
                }
            } else {
                log_uni_text_stated_source_util(LAL_LOG_WARNING, "connect failed_1, %s", strerror(errno));
                status = EXTCP_STATUS_CONNECT;
            }
            // Reached by each failed try that had a socket; the successful ones leave the loop
            // before it.
            close(fd);
            fd = -1;
        }
        if (list) freeaddrinfo(list);
    }
    if (status_out) *status_out = status;
    return fd;
}

}  // extern "C"
