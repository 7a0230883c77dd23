// The ring of the last 255 log lines of the application instance. A failed command drains it
// into the encrypted log export, so the client can hand the failure's history to the maker.
#pragma once

#include <cstddef>
#include <cstdint>

#define LOG_RING_SLOTS 256u
#define LOG_RING_SLOT_SIZE 256u
// A slot keeps at most this many characters, then a newline and at least one zero byte.
#define LOG_RING_MAX_LINE 254u

struct LogRing {
    uint32_t readIndex;   // slot of the oldest line
    uint32_t writeIndex;  // slot the next line goes to
    char slots[LOG_RING_SLOTS][LOG_RING_SLOT_SIZE];
};

// Globals of the application instance; starts empty and zero-filled.
extern LogRing logRing;

bool logRingIsEmpty();
bool logRingIsFull();
// Sum of the text lengths of all slots.
size_t logRingGetTextLength();
// Stores one line (the oldest goes when the ring is full); the characters stored.
size_t logRingPush(const char* text, size_t length);
// Moves the oldest line into `destination`; the bytes copied, 0 when empty.
size_t logRingPop(char* destination, size_t capacity);
