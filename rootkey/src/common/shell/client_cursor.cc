/*
 * Walks a buffer front to back; reads and writes both go through the take step, so one bounds
 * check covers them and they share one position.
 */
#include "common/shell/client_cursor.h"

#include <cstring>

void clientCursorInit(ClientCursor* cursor, void* buffer, size_t size) {
    cursor->start = static_cast<uint8_t*>(buffer);
    cursor->next = 0;
    cursor->size = buffer != nullptr ? size : 0;
}

uint8_t* clientCursorTake(ClientCursor* cursor, size_t n) {
    // Comparing n with the remaining room avoids a sum that could wrap: with size 10 and next 8, n
    // = 3 is refused.
    if (cursor->next > cursor->size || n > cursor->size - cursor->next) return nullptr;
    uint8_t* at = cursor->start + cursor->next;
    cursor->next += n;
    return at;
}

bool clientCursorRead(ClientCursor* cursor, void* destination, size_t n) {
    const uint8_t* at = clientCursorTake(cursor, n);
    if (at == nullptr) return false;
    if (n != 0) std::memcpy(destination, at, n);
    return true;
}

bool clientCursorWrite(ClientCursor* cursor, const void* source, size_t n) {
    uint8_t* at = clientCursorTake(cursor, n);
    if (at == nullptr) return false;
    if (n != 0) std::memcpy(at, source, n);
    return true;
}
