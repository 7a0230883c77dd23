// The log stream: everything the library writes for later analysis (the log file, the remote
// log peer, the log messages to the chip side) leaves as BETP frames compressed in 512-byte
// blocks with zlib and encrypted in 32-byte AES-ECB units under the log key. A reader
// decrypts every unit, inflates the zlib streams one after another and skips the zero
// padding that follows each flush. The format is fixed: the reading tool relies on it.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#include "util/log/lal_aes.h"

#define LAL_LOG_BLOCK_SIZE 512      // compression input per zlib stream
#define LAL_LOG_COMPRESSED_SIZE 1024
#define LAL_LOG_UNIT_SIZE 32        // encrypted unit
#define LAL_LOG_TARGET_SIZE 516     // decoded TGT 26/1
#define LAL_LOG_TARGET_PROTO 3
#define LAL_LOG_TARGET_MSGID 282

extern "C" {

struct xport_t;

// Decoded TGT 26/1: the stream bytes one call produced for the chip side.
struct lal_log_target_t {
    uint8_t overflow;  // 1 when an encrypted unit did not fit (the buffer is then not sent)
    uint8_t zero;
    uint16_t length;
    uint8_t data[LAL_LOG_BLOCK_SIZE];
};

struct lal_log_util_t {
    aes_ctx_t aes;
    uint8_t cipher_block[LAL_LOG_UNIT_SIZE];
    uint8_t cipher_fill;
    uint8_t input[LAL_LOG_BLOCK_SIZE];
    int32_t input_fill;
    uint8_t output[LAL_LOG_COMPRESSED_SIZE];
    int32_t output_length;
    pthread_mutex_t mutex;
    // The destination of the call in progress (set under the mutex by each call).
    FILE* file;
    xport_t* xport;
    lal_log_target_t* target;
};

// A key of length other than 16, 24 or 32 leaves the cipher without a key: the stream then
// writes nothing at all rather than the plain text (see lal_log_util.cc).
lal_log_util_t* init_lal_log_util(const uint8_t* key, unsigned key_length);
void close_lal_log_util(lal_log_util_t* ctx);
// Compressed bytes produced by this call (0 while the input block is not yet full).
int lal_log_write_to_file(lal_log_util_t* ctx, FILE* file, const void* data, int len);
int lal_log_write_to_xport(lal_log_util_t* ctx, xport_t* xport, const void* data, int len);
// Ends the current block; with a file, flushes and syncs it and returns the sync result.
int lal_log_flush_file(lal_log_util_t* ctx, FILE* file);
void lal_log_flush_xport(lal_log_util_t* ctx, xport_t* xport);
void lal_log_send_to_target(lal_log_util_t* ctx, const void* data, int len);

}  // extern "C"

static_assert(sizeof(lal_log_target_t) == LAL_LOG_TARGET_SIZE, "TGT 26/1 structure size");
