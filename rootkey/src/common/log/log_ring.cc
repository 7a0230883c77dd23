/*
 * Keeps log lines in a circle of fixed slots, dropping the oldest when there is no room. Equal
 * indices mean empty, so one slot stays unused to tell full from empty. Slots outside the live
 * range are kept zeroed, which lets the text total sum every slot without looking at the indices.
 */
#include "common/log/log_ring.h"

#include <cstring>

LogRing logRing;

namespace {

uint32_t next_slot(uint32_t index) { return (index + 1u) % LOG_RING_SLOTS; }

void wipe_slot(uint32_t index) { std::memset(logRing.slots[index], 0, LOG_RING_SLOT_SIZE); }

// A slot always holds a terminator within it, so this never leaves the slot.
size_t slot_text_length(uint32_t index) { return strnlen(logRing.slots[index], LOG_RING_SLOT_SIZE); }

}  // namespace

bool logRingIsEmpty() { return logRing.readIndex == logRing.writeIndex; }

bool logRingIsFull() { return next_slot(logRing.writeIndex) == logRing.readIndex; }

size_t logRingGetTextLength() {
    size_t total = 0;
    for (uint32_t i = 0; i < LOG_RING_SLOTS; ++i) total += slot_text_length(i);
    return total;
}

size_t logRingPush(const char* text, size_t length) {
    if (text == nullptr) return 0;
    size_t n = length < LOG_RING_MAX_LINE ? length : LOG_RING_MAX_LINE;
    // With readIndex 0 and writeIndex 255, slot 0 is dropped first; otherwise writeIndex would
    // wrap to 0 and the full ring would look empty.
    if (logRingIsFull()) {
        wipe_slot(logRing.readIndex);
        logRing.readIndex = next_slot(logRing.readIndex);
    }
    char* slot = logRing.slots[logRing.writeIndex];
    wipe_slot(logRing.writeIndex);
    std::memcpy(slot, text, n);
    slot[n] = '\n';
    logRing.writeIndex = next_slot(logRing.writeIndex);
    return n;
}

size_t logRingPop(char* destination, size_t capacity) {
    if (destination == nullptr || logRingIsEmpty()) return 0;
    if (capacity > LOG_RING_SLOT_SIZE) capacity = LOG_RING_SLOT_SIZE;
    std::memset(destination, 0, capacity);
    size_t length = slot_text_length(logRing.readIndex);
    // A short destination cuts the line, and the remainder is lost when the slot is wiped.
    size_t n = capacity < length ? capacity : length;
    std::memcpy(destination, logRing.slots[logRing.readIndex], n);
    wipe_slot(logRing.readIndex);
    logRing.readIndex = next_slot(logRing.readIndex);
    return n;
}
