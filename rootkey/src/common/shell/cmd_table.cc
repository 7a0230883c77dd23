/*
 * A linear search finds the row for a command number, and the row's handler then runs with the
 * row's own argument. Handlers fetch their elements through a wrapper over tlvGet that logs a
 * failure and maps its code.
 */
#include "common/shell/cmd_table.h"

#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/tlv/tlv.h"

const CmdEntry* cmdTableFind(const CmdEntry* table, size_t count, uint32_t command) {
    for (size_t i = 0; i < count; ++i) {
        if (table[i].command == command) return &table[i];
    }
    return nullptr;
}

int cmdTableRun(const CmdEntry* table, size_t count, const CmdRequest* request, uint8_t* output,
                size_t* outputLength) {
    const CmdEntry* entry = cmdTableFind(table, count, request->command);
    // A row without a handler is answered like a missing row, so a null pointer is not called.
    if (entry == nullptr || entry->handler == nullptr) {
        LOG_E("Not supported command : 0x%X", request->command);
        return RK_ERR_UNSUPPORTED;
    }
    return entry->handler(request, entry->argument, output, outputLength);
}

int cmdGetElement(const CmdRequest* request, uint8_t tag, uint16_t* length, const uint8_t** value) {
    int result = tlvGet(request->payload, request->length, tag, length, value);
    if (result != RK_OK) {
        LOG_E("Failed to get blob with error %d.", result);
        return rk_element_error(result);
    }
    return RK_OK;
}

int cmdSupportsDrkV2(const CmdRequest*, uint32_t, uint8_t*, size_t* outputLength) {
    LOG_I("This TA supports DRK v2.");
    *outputLength = 0;
    return RK_OK;
}
