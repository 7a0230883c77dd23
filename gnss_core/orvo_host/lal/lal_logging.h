// Logging setup: where the library's logs and the chip's debug output go (the encrypted log
// file, the encrypted TCP log server, the remote log sender "LOG_SENDER"), the switch of the
// chip's debug output, and the debug user and interceptor that answer log-related messages.
#pragma once

#include <stdint.h>

#include "lal/lal_router.h"

extern "C" {

int initialize_lal_logging(void);  // 0
void update_lal_logging(void);
int lal_init_file_writer(void);  // 1 when the log file path is writable
void lal_close_file_writer(void);
void lal_remove_gnss_log(void);
int lal_reopen_gnss_log(void);
int start_lal_encrypted_tcp_server(void);
void lal_close_encrypted_tcp_server(void);
void WinLogSenderStart(int level);
void WinLogSenderStop(void);
void lal_orvologger_debug(int enable);
void lal_override_debug(void);
void request_icd_hash(void);

// The debug user's and the interceptor's callbacks (for tests and the fuzz target).
void lal_debug_user_opstate(const tBETP_COMMON_OPSTATE_tag* opstate);
void lal_debug_user_osp(const void* data, uint32_t length, uint16_t msgid);
bool lal_debug_interceptor_from_chip(lal_rx_msg_t* item);
// Whether the log sender forwards a message at its current level.
bool lal_log_sender_takes(const void* data, uint32_t length, unsigned proto, uint16_t msgid);
// Logs the chip's scheduler statistics (OSP 42/225, as decoded).
void lal_log_scheduler_statistics(const void* data, uint32_t length);

// State, for tests: the log file path and the users made here.
void lal_log_file_path(char* out, uint32_t size);
lal_registered_user_t* lal_log_sender_handle(void);
lal_registered_user_t* lal_file_writer_handle(void);
lal_registered_user_t* lal_tcp_server_handle(void);
uint8_t lal_chip_debug_flag(void);

}  // extern "C"
