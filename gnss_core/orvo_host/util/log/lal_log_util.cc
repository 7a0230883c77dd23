/*
 * Turns log bytes into a compressed, encrypted stream for a file, a transport or a message buffer.
 * Data passes through feed(), which collects 512-byte blocks, compress_block(), which makes one
 * zlib stream of each, and cipher_stage(), which cuts the result into 32-byte units for
 * emit_unit() to encrypt and deliver. Partial blocks and units stay in the context between calls
 * and go to the destination of a later call, so streams sharing a context would be mixed. A flush
 * is needed to push out the rest.
 */
#include "util/log/lal_log_util.h"

#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include "util/ex_alloc.h"
#include "util/log/lal_log.h"
#include "util/log/lal_router_calls.h"
#include "util/xport/xport.h"

namespace {

void emit_unit(lal_log_util_t* ctx) {
    if (AesEncrypt(&ctx->aes, ctx->cipher_block, ctx->cipher_block, LAL_LOG_UNIT_SIZE) != LAL_LOG_UNIT_SIZE) {
        // No key: writing the unit unencrypted would put the log (positions among it) in the
        // clear, so the unit is dropped.
        ctx->cipher_fill = 0;
        return;
    }
    if (ctx->file) {
        fwrite(ctx->cipher_block, 1, LAL_LOG_UNIT_SIZE, ctx->file);
    } else if (ctx->xport) {
        XPORT_TX_Data(ctx->xport, ctx->cipher_block, LAL_LOG_UNIT_SIZE);
    } else if (ctx->target) {
        lal_log_target_t* t = ctx->target;
        // The buffer takes 512 / 32 = 16 units. A 17th sets overflow, and the caller then sends
        // none of them.
        if (t->length + LAL_LOG_UNIT_SIZE <= LAL_LOG_BLOCK_SIZE) {
            memcpy(t->data + t->length, ctx->cipher_block, LAL_LOG_UNIT_SIZE);
            t->length = static_cast<uint16_t>(t->length + LAL_LOG_UNIT_SIZE);
        } else {
            t->overflow = 1;
        }
    }
    ctx->cipher_fill = 0;
}

void cipher_stage(lal_log_util_t* ctx, const uint8_t* bytes, int length, bool end_of_stream) {
    while (length > 0) {
        // Example: with 20 bytes held and 50 arriving, 12 complete the first unit, 32 make a
        // second, and 6 wait for the next call.
        int take = LAL_LOG_UNIT_SIZE - ctx->cipher_fill;
        if (take > length) take = length;
        memcpy(ctx->cipher_block + ctx->cipher_fill, bytes, static_cast<size_t>(take));
        ctx->cipher_fill = static_cast<uint8_t>(ctx->cipher_fill + take);
        bytes += take;
        length -= take;
        if (ctx->cipher_fill == LAL_LOG_UNIT_SIZE) emit_unit(ctx);
    }
    if (end_of_stream) {
        // Zero padding up to the unit boundary; a whole zero unit when the data ended on one.
        memset(ctx->cipher_block + ctx->cipher_fill, 0, LAL_LOG_UNIT_SIZE - ctx->cipher_fill);
        emit_unit(ctx);
    }
}

int compress_block(lal_log_util_t* ctx, bool end_of_stream) {
    uLongf out_length = sizeof ctx->output;
    // Each call yields a complete zlib stream, so blocks can be inflated independently. Even
    // incompressible input of 512 bytes grows by only a few bytes and fits the 1024-byte output.
    const int rc = compress2(ctx->output, &out_length, ctx->input, static_cast<uLong>(ctx->input_fill), 9);
    if (rc != Z_OK) {
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "Compression Returned an error code -> %d", rc);
        if (rc != Z_BUF_ERROR) out_length = 0;
    }
    ctx->output_length = static_cast<int32_t>(out_length);
    cipher_stage(ctx, ctx->output, ctx->output_length, end_of_stream);
    // The block is consumed even when compression failed; otherwise feed() would find no room left
    // and make no progress.
    ctx->input_fill = 0;
    return ctx->output_length;
}

// Returns compressed bytes, not bytes accepted: 700 bytes fed into an empty block compress the
// first 512 and leave 188 waiting.
int feed(lal_log_util_t* ctx, const void* data, int len) {
    const auto* p = static_cast<const uint8_t*>(data);
    int produced = 0;
    while (p && len > 0) {
        int take = LAL_LOG_BLOCK_SIZE - ctx->input_fill;
        if (take > len) take = len;
        memcpy(ctx->input + ctx->input_fill, p, static_cast<size_t>(take));
        ctx->input_fill += take;
        p += take;
        len -= take;
        if (ctx->input_fill == LAL_LOG_BLOCK_SIZE) produced += compress_block(ctx, false);
    }
    return produced;
}

// Holds the mutex and the destination for one scope. The pointers are cleared before the unlock,
// so no later call can write to a destination that its owner has since closed.
struct Destination {
    lal_log_util_t* ctx;
    Destination(lal_log_util_t* c, FILE* f, xport_t* x, lal_log_target_t* t) : ctx(c) {
        pthread_mutex_lock(&ctx->mutex);
        ctx->file = f;
        ctx->xport = x;
        ctx->target = t;
    }
    ~Destination() {
        ctx->file = nullptr;
        ctx->xport = nullptr;
        ctx->target = nullptr;
        pthread_mutex_unlock(&ctx->mutex);
    }
};

}  // namespace

extern "C" {

lal_log_util_t* init_lal_log_util(const uint8_t* key, unsigned key_length) {
    auto* ctx = static_cast<lal_log_util_t*>(ExCalloc(sizeof(lal_log_util_t)));
    pthread_mutex_init(&ctx->mutex, nullptr);
    if (AesCtxIni(&ctx->aes, nullptr, key, key_length, 0) != 0) memset(&ctx->aes, 0, sizeof ctx->aes);
    return ctx;
}

// Does not flush: bytes still waiting in the context are lost. No other call may be using the
// context, since its mutex is destroyed here.
void close_lal_log_util(lal_log_util_t* ctx) {
    if (!ctx) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "The LAL UTIL is NULL");
        return;
    }
    pthread_mutex_destroy(&ctx->mutex);
    // The key schedule is the log key: leave nothing of it in freed memory.
    memset(&ctx->aes, 0, sizeof ctx->aes);
    ExFree(ctx);
}

int lal_log_write_to_file(lal_log_util_t* ctx, FILE* file, const void* data, int len) {
    if (!ctx) return 0;
    Destination d(ctx, file, nullptr, nullptr);
    return feed(ctx, data, len);
}

int lal_log_write_to_xport(lal_log_util_t* ctx, xport_t* xport, const void* data, int len) {
    if (!ctx) return 0;
    Destination d(ctx, nullptr, xport, nullptr);
    return feed(ctx, data, len);
}

int lal_log_flush_file(lal_log_util_t* ctx, FILE* file) {
    if (!ctx) return 0;
    Destination d(ctx, file, nullptr, nullptr);
    // Runs even with a null file, in which case the pending data is discarded.
    compress_block(ctx, true);
    if (!file) return 0;
    // fflush must come first: fsync covers only what has already left the stdio buffer.
    fflush(file);
    return fsync(fileno(file));
}

void lal_log_flush_xport(lal_log_util_t* ctx, xport_t* xport) {
    if (!ctx) return;
    Destination d(ctx, nullptr, xport, nullptr);
    compress_block(ctx, true);
}

void lal_log_send_to_target(lal_log_util_t* ctx, const void* data, int len) {
    if (!ctx) return;
    lal_log_target_t target;
    memset(&target, 0, sizeof target);
    {
        // The inner scope releases the mutex before the router is called below.
        Destination d(ctx, nullptr, nullptr, &target);
        feed(ctx, data, len);
    }
    if (target.length > 0 && !target.overflow)
        lal_router_calls()->send_betp(&target, LAL_LOG_TARGET_SIZE, LAL_LOG_TARGET_PROTO, LAL_LOG_TARGET_MSGID);
}

}  // extern "C"
