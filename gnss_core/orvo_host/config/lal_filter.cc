/*
 * Keeps the table of messages one LAL user does not receive and answers whether a given message is
 * blocked. LAL_Init_Filter gives each protocol an array of blocked ids and then frees one; later
 * calls block a protocol by freeing its array and open it with a new empty one. The filter owns
 * these arrays until LAL_Destroy_Filter releases them. No lock is taken here, so callers must keep
 * changes and queries apart.
 */
#include "config/lal_filter.h"

#include "util/ex_alloc.h"
#include "util/log/lal_log.h"

namespace {

array_t* new_slot() {
    auto* slot = static_cast<array_t*>(ExCalloc(sizeof(array_t)));
    array_create(slot);
    return slot;
}

// Takes the table entry by reference, because setting it to null is what marks the protocol as
// blocked. A slot already null is left alone.
void free_slot(array_t*& slot) {
    if (!slot) return;
    array_destroy(slot);
    ExFree(slot);
    slot = nullptr;
}

// A protocol number indexes the six slots; a larger one would reach past them.
bool usable(const lal_filter_t* filter, unsigned proto, const char* function) {
    if (!filter) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "The LAL Filter is NULL");
        return false;
    }
    // proto is unsigned, so a negative number from a caller arrives as a large one and fails this
    // single test.
    if (proto >= LAL_FILTER_PROTOCOLS) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "%s: no such protocol %u", function, proto);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

lal_filter_t* LAL_Init_Filter(void) {
    auto* filter = static_cast<lal_filter_t*>(ExCalloc(sizeof(lal_filter_t)));
    for (auto& slot : filter->proto) slot = new_slot();
    LAL_Filter_PROTO(filter, LAL_FILTER_RAW_PROTO);
    return filter;
}

void LAL_Filter_PROTO(lal_filter_t* filter, unsigned proto) {
    if (!usable(filter, proto, "LAL_Filter_PROTO")) return;
    free_slot(filter->proto[proto]);
}

void LAL_UnFilter_PROTO(lal_filter_t* filter, unsigned proto) {
    if (!usable(filter, proto, "LAL_UnFilter_PROTO")) return;
    // A fresh list replaces even an open one, so ids blocked one by one before are forgotten.
    free_slot(filter->proto[proto]);
    filter->proto[proto] = new_slot();
}

void LAL_Filter_Allow_Only_PROTO(lal_filter_t* filter, unsigned proto) {
    // Checked before the loop, so a bad number leaves the filter as it was instead of blocking all
    // six protocols.
    if (!usable(filter, proto, "LAL_Filter_Allow_Only_PROTO")) return;
    for (unsigned p = 0; p < LAL_FILTER_PROTOCOLS; p++) {
        if (p == proto) LAL_UnFilter_PROTO(filter, p);
        else LAL_Filter_PROTO(filter, p);
    }
}

void LAL_Filter_Msg(lal_filter_t* filter, unsigned proto, uint32_t msgid) {
    if (!usable(filter, proto, "LAL_Filter_Msg")) return;
    if (!filter->proto[proto]) {
        // The whole protocol is blocked already; there is no id list to add to.
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "LAL_Filter_Msg: protocol %u is blocked as a whole", proto);
        return;
    }
    // Ids are cut to 16 bits here, in LAL_UnFilter_Msg and in LAL_Is_Filtered alike, so 0x10005
    // and 5 mean the same entry.
    array_push_back(filter->proto[proto], static_cast<uint16_t>(msgid));
}

void LAL_UnFilter_Msg(lal_filter_t* filter, unsigned proto, uint32_t msgid) {
    // A protocol blocked as a whole has no list, so a single id cannot be let through this way.
    if (!usable(filter, proto, "LAL_UnFilter_Msg") || !filter->proto[proto]) return;
    array_remove_item(filter->proto[proto], static_cast<uint16_t>(msgid));
}

int LAL_Is_Filtered(const lal_filter_t* filter, unsigned proto, uint32_t msgid) {
    if (!filter || proto >= LAL_FILTER_PROTOCOLS) return 0;
    const array_t* slot = filter->proto[proto];
    if (!slot) return 1;
    return array_item_exists(slot, static_cast<uint16_t>(msgid));
}

void LAL_Destroy_Filter(lal_filter_t* filter) {
    if (!filter) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "The LAL Filter is NULL");
        return;
    }
    for (auto& slot : filter->proto) free_slot(slot);
    ExFree(filter);
}

}  // extern "C"
