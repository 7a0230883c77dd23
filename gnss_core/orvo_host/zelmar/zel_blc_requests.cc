// Users' peek, poke and boot-loader command requests. Every user may send them (local users
// and the remote peers the router admits): they are the host's debugging access to chip
// memory and are served as they come.
#include <stdio.h>
#include <string.h>

#include "codec/osp_catalogue.h"
#include "codec/osp_messages.h"
#include "util/host/lal_host_services.h"
#include "util/log/lal_log.h"
#include "zelmar/zel_common.h"

namespace {

// Turns user requests into chip memory accesses and boot-loader commands and sends the results
// back to the users. Both BLC entry points share run_blc_request and differ only in the sender
// they pass. Peek and poke go one 32-bit word at a time through zelmar_peek and zelmar_poke, so a
// long request is a series of separate commands, not one atomic access. A null request is dropped
// without a reply.
constexpr uint16_t kPeekReplyMsgid = 4;  // COMMON 4/0
constexpr uint16_t kBlcReplyMsgid = 10;  // COMMON 10/0
constexpr uint32_t kWordsPerLine = 8;
// A word printed with "%08x " takes 9 characters, so a full line needs 8 * 9 = 72 plus the NUL.
constexpr size_t kWordLine = 128;

using blc_sender_t = int32_t (*)(uint16_t, uint16_t, uint32_t, uint32_t);

void run_blc_request(const common_blc_req_t* request, blc_sender_t send) {
    if (!request) return;
    common_blc_rsp_t reply;
    memset(&reply, 0, sizeof reply);
    reply.command = request->command;
    reply.flags = request->flags;
    reply.param1 = request->param1;
    reply.param2 = request->param2;
    // The cast keeps the bits, so a sender's -1 for no connection reaches the user as 0xFFFFFFFF.
    reply.response = static_cast<uint32_t>(send(request->command, request->flags, request->param1, request->param2));
    log_uni_text_stated_source_util(LAL_LOG_INFO,
                                    "BLC REQ cmdid:0x%04x flags:0x%04x param1:0x%08x param2:0x%08x rsp:0x%08x",
                                    reply.command, reply.flags, reply.param1, reply.param2, reply.response);
    lal_host_services()->send_to_users(&reply, sizeof reply, KAXO_PARSER_COMMON, kBlcReplyMsgid);
}

}  // namespace

extern "C" {

void handleCommonBlcReq(const common_blc_req_t* request) { run_blc_request(request, zelmar_send_blc); }

void slim_spi_handle_blc_req(const common_blc_req_t* request) { run_blc_request(request, slim_spi_send_blc); }

void zel_handle_peek_req(const common_peek_req_t* request) {
    if (!request) return;
    common_peek_rsp_t reply;
    memset(&reply, 0, sizeof reply);
    reply.address = request->address;
    reply.word_count = request->word_count;  // at most 255, the reply's capacity
    // Addresses count bytes: 3 words from 0x100 are read at 0x100, 0x104 and 0x108.
    for (uint32_t i = 0; i < reply.word_count; i++)
        reply.words[i] = static_cast<uint32_t>(zelmar_peek(request->address + 4u * i));
    // The full structure is sent whatever word_count is; the memset above makes the unused words
    // go out as zeros instead of stack contents.
    lal_host_services()->send_to_users(&reply, sizeof reply, KAXO_PARSER_COMMON, kPeekReplyMsgid);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "ZEL_PEEK addr:0x%08x words:%u", reply.address,
                                    static_cast<unsigned>(reply.word_count));
    zel_log_words(reply.words, reply.word_count);
}

void zel_handle_poke_req(const common_poke_req_t* request) {
    if (!request) return;
    log_uni_text_stated_source_util(LAL_LOG_INFO, "ZEL_POKE addr:0x%08x words:%u", request->address,
                                    static_cast<unsigned>(request->word_count));
    // Logged before the first write, so the log shows the request even if a write upsets the chip.
    zel_log_words(request->words, request->word_count);
    for (uint32_t i = 0; i < request->word_count; i++) zelmar_poke(request->address + 4u * i, request->words[i]);
}

void zel_log_words(const uint32_t* words, uint32_t count) {
    if (!words) return;
    char line[kWordLine];
    size_t used = 0;
    line[0] = '\0';
    for (uint32_t i = 0; i < count; i++) {
        const int n = snprintf(line + used, sizeof line - used, "%08x ", words[i]);
        // snprintf returns the length it wanted to write, so used is held at sizeof line - 1 and
        // the remaining size never wraps below zero.
        if (n > 0) used = used + static_cast<size_t>(n) < sizeof line ? used + static_cast<size_t>(n) : sizeof line - 1;
        if ((i + 1) % kWordsPerLine == 0) {
            log_uni_text_stated_source_util(LAL_LOG_INFO, "%s", line);
            used = 0;
            line[0] = '\0';
        }
    }
    // Writes out a last, shorter line: 10 words give lines of 8 and 2, while 16 leave used at 0
    // and add no empty line.
    if (used > 0) log_uni_text_stated_source_util(LAL_LOG_INFO, "%s", line);
}

}  // extern "C"
