/*
 * Decides whether a connected peer may stay by finding its uid and looking it up in a list. The
 * uid comes from the socket's credentials for a local peer, or from a scan of the kernel's TCP
 * table, parsed line by line, for a TCP peer. The list comes from the setting, with a built-in
 * fallback when that is absent or malformed. A peer whose uid cannot be found is refused before
 * the list is read.
 */
#include "util/xport/peer_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>


#include "util/config_mgr.h"
#include "util/log/lal_log.h"

namespace {

// Hex digits only, at most `max_digits`, stopping at the first non-digit.
const char* parse_hex(const char* p, int max_digits, uint32_t* out) {
    uint32_t v = 0;
    int n = 0;
    for (; n < max_digits; n++, p++) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else break;
        // Each digit shifts in four bits, so the callers' limit of eight digits just fills the
        // 32-bit value.
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    // Without a single digit the result is null and the output stays unset, so callers test the
    // pointer first.
    if (n == 0) return nullptr;
    *out = v;
    return p;
}

const char* skip_spaces(const char* p) {
    while (*p == ' ' || *p == '\t') p++;
    return p;
}

const char* skip_field(const char* p) {
    p = skip_spaces(p);
    // A line that ends before the wanted column gives null, which the line parser turns into a
    // rejection.
    if (!*p || *p == '\n') return nullptr;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n') p++;
    return p;
}

const char* parse_endpoint(const char* p, uint32_t* addr, uint16_t* port) {
    p = skip_spaces(p);
    uint32_t a, b;
    p = parse_hex(p, 8, &a);
    if (!p || *p != ':') return nullptr;
    // The port is hexadecimal too: "1D85" is 7557.
    p = parse_hex(p + 1, 4, &b);
    if (!p) return nullptr;
    *addr = a;
    *port = static_cast<uint16_t>(b);
    return p;
}

bool peer_uid_tcp(int fd, uint32_t* uid) {
    sockaddr_in peer, self;
    socklen_t pl = sizeof peer, sl = sizeof self;
    // An IPv6 socket fails the family test and so counts as a peer of unknown identity.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 || peer.sin_family != AF_INET) return false;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &sl) != 0 || self.sin_family != AF_INET) return false;
    // The kernel's table is not a device path: it is read as it is on any Linux host.
    FILE* f = fopen("/proc/net/tcp", "re");
    if (!f) return false;
    char line[512];
    bool found = false;
    while (!found && fgets(line, sizeof line, f)) {
        uint32_t la, ra, u;
        uint16_t lp, rp;
        // The table's heading starts with "sl", which is no hex number, so it is skipped here like
        // a malformed line.
        if (!xport_parse_proc_net_tcp_line(line, &la, &lp, &ra, &rp, &u)) continue;
        // The peer's own socket: its local end is our remote end and the other way round.
        if (la == peer.sin_addr.s_addr && lp == ntohs(peer.sin_port) && ra == self.sin_addr.s_addr &&
            rp == ntohs(self.sin_port)) {
            *uid = u;
            found = true;
        }
    }
    fclose(f);
    return found;
}

bool peer_uid_local(int fd, uint32_t* uid) {
    ucred cred;
    socklen_t len = sizeof cred;
    // The kernel recorded these credentials when the connection was made, so a later change of uid
    // in the peer does not show here.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    *uid = cred.uid;
    return true;
}

}  // namespace

extern "C" {

bool xport_parse_proc_net_tcp_line(const char* line, uint32_t* local_addr, uint16_t* local_port,
                                   uint32_t* remote_addr, uint16_t* remote_port, uint32_t* uid) {
    if (!line) return false;
    // "  sl: local rem st tx:rx tr:when retrnsmt uid ..."
    const char* p = skip_spaces(line);
    uint32_t ignored;
    // The slot number is read only to get past it; what matters is the colon that must follow.
    p = parse_hex(p, 8, &ignored);
    if (!p || *p != ':') return false;
    p = parse_endpoint(p + 1, local_addr, local_port);
    if (!p) return false;
    p = parse_endpoint(p, remote_addr, remote_port);
    if (!p) return false;
    for (int i = 0; i < 4; i++)  // state, queues, timer, retransmits
        if (!(p = skip_field(p))) return false;
    p = skip_spaces(p);
    char* end = nullptr;
    // strtoul would accept a sign, so "-1" has to be stopped before the call.
    if (*p < '0' || *p > '9') return false;
    const unsigned long v = strtoul(p, &end, 10);
    // The uid must be followed by a blank: a line cut off inside the number would otherwise yield
    // a shorter, wrong uid.
    if (end == p || v > 0xffffffffUL || (*end != ' ' && *end != '\t')) return false;
    *uid = static_cast<uint32_t>(v);
    return true;
}

// "0, 1021" stores 0 and 1021 and returns 2; an empty text returns 0, which is not an error.
int xport_parse_uid_list(const char* text, uint32_t* uids, int max) {
    int n = 0;
    const char* p = text;
    while (*p) {
        p = skip_spaces(p);
        if (*p < '0' || *p > '9') return -1;
        char* end = nullptr;
        const unsigned long v = strtoul(p, &end, 10);
        // 0xffffffff is excluded because it is the "no uid" value, (uid_t)-1. One entry too many
        // rejects the whole list instead of dropping the rest.
        if (v > 0xfffffffeUL || n >= max) return -1;
        uids[n++] = static_cast<uint32_t>(v);
        p = skip_spaces(end);
        if (*p == ',') {
            p++;
            // A trailing comma, as in "1000,", makes the list malformed.
            if (!*skip_spaces(p)) return -1;
        } else if (*p) {
            return -1;
        }
    }
    return n;
}

bool xport_peer_allowed(int fd, bool local) {
    uint32_t uid = 0;
    const bool known = local ? peer_uid_local(fd, &uid) : peer_uid_tcp(fd, &uid);
    if (!known) {
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "%s: peer identity unknown, connection refused",
                                        "xport_peer_allowed");
        return false;
    }
    uint32_t allowed[XPORT_MAX_ALLOWED_UIDS];
    int count = -1;
    const char* setting = config_string(XPORT_ALLOWED_UIDS_KEY, nullptr);
    if (setting) count = xport_parse_uid_list(setting, allowed, XPORT_MAX_ALLOWED_UIDS);
    if (count < 0) {
        if (setting)
            log_uni_text_stated_source_util(LAL_LOG_WARNING, "%s: %s unreadable, own uid and root only",
                                            "xport_peer_allowed", XPORT_ALLOWED_UIDS_KEY);
        // A malformed list may already have stored its first entries; these two writes and the
        // count of 2 keep them from being used.
        allowed[0] = 0;
        allowed[1] = static_cast<uint32_t>(getuid());
        count = 2;
    }
    for (int i = 0; i < count; i++)
        if (allowed[i] == uid) return true;
    log_uni_text_stated_source_util(LAL_LOG_WARNING, "%s: peer uid %u refused", "xport_peer_allowed", uid);
    return false;
}

}  // extern "C"
