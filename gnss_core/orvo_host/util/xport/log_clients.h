// The two log clients (kind 7): the file writer, which writes the log stream into rotating
// files, and the encrypted remote-log client, which forwards it to one loopback peer.
#pragma once

#include <stdint.h>

#include "util/xport/xport.h"

extern "C" {

struct lal_log_util_t;

// The log key pair (key, key length) is the stream's AES key; without a usable key no
// client is made (the log stays closed rather than being written in the clear).
xport_connection_t* XPORT_CreateFileWriterClient(const char* path, int unused, uint64_t max_file_size,
                                                 uint64_t max_total_size, uint16_t file_count, const uint8_t* log_key,
                                                 unsigned log_key_arg);
void XPORT_UpdateFileWriterClient(xport_connection_t* conn, int unused, uint64_t max_file_size,
                                  uint64_t max_total_size, uint16_t file_count);
int XPORT_ReopenFileWriterClient(xport_connection_t* conn);

xport_connection_t* XPORT_CreateEncryptedTCPServerClient(const uint8_t* log_key, unsigned log_key_arg);
// The remote-log server's new-connection and disconnect callbacks.
void QmnRemoteConnectionCb(xport_connection_t* conn);
void QmnRemoteDisconnectedCb(void* user_data);
// The current remote-log peer, or none (for tests and the LAL's status lines).
xport_t* xport_remote_log_peer(void);
// Log lines dropped because they were raised inside a write to the peer and came back to it.
uint64_t xport_remote_log_dropped(void);

// The file writer's limits after the size adjustment (for tests).
struct file_writer_limits_t {
    uint64_t max_file_size;
    uint64_t max_total_size;
    uint16_t file_count;
};
file_writer_limits_t xport_file_writer_limits(xport_connection_t* conn);

// The frame that opens every log file: the message catalogue's identification (OSP 79/255),
// by which a reading tool picks the message layouts. The logging setup installs its maker as
// the library loads (no maker: files have no header). The maker writes into `frame` of
// `capacity` bytes and answers 0 when it made the frame. Not exported.
typedef int (*xport_file_header_maker_t)(uint8_t* frame, uint32_t capacity, uint32_t* length);
__attribute__((visibility("hidden"))) void xport_file_writer_set_header_maker(xport_file_header_maker_t maker);

}  // extern "C"
