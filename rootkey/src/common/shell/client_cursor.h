// The one way the command shell touches the client's shared memory: a cursor over the buffer
// whose single primitive hands out n bytes or nothing, checking next + n for overflow and
// against the end. Everything read is copied out once, so a client that changes the buffer
// during the call changes nothing the application uses.
#pragma once

#include <cstddef>
#include <cstdint>

struct ClientCursor {
    uint8_t* start;
    size_t next;
    size_t size;
};

void clientCursorInit(ClientCursor* cursor, void* buffer, size_t size);
// The next n bytes of the client's buffer, or null when fewer remain (the cursor stays put).
uint8_t* clientCursorTake(ClientCursor* cursor, size_t n);
// Copies the next n bytes out of, or into, the client's buffer; false when they are not there.
bool clientCursorRead(ClientCursor* cursor, void* destination, size_t n);
bool clientCursorWrite(ClientCursor* cursor, const void* source, size_t n);
