// Which local processes may connect to the library's servers. The user ports and the remote
// log server hand out positions and take injected messages, so every accepted peer is
// identified by its uid (a local socket by its credentials, a loopback TCP peer by the owner
// of its socket in the kernel's table) and checked against the setting
// "xport_allowed_peer_uids": a comma-separated list of uids. Without the setting, the
// library's own uid and root are admitted.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#define XPORT_ALLOWED_UIDS_KEY "xport_allowed_peer_uids"
#define XPORT_MAX_ALLOWED_UIDS 16

extern "C" {

// True when the peer of the accepted socket `fd` is admitted; logs a refusal.
bool xport_peer_allowed(int fd, bool local);

// Parses one line of /proc/net/tcp: the local and remote address (as the kernel prints the
// 32-bit value) and port, and the owner's uid. False for a header or a malformed line.
bool xport_parse_proc_net_tcp_line(const char* line, uint32_t* local_addr, uint16_t* local_port,
                                   uint32_t* remote_addr, uint16_t* remote_port, uint32_t* uid);
// Parses the allowed-uid list; returns the number of uids, or -1 when the text is malformed
// (a malformed setting admits nobody but root and the library's own uid).
int xport_parse_uid_list(const char* text, uint32_t* uids, int max);

}  // extern "C"
