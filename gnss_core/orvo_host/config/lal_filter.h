// LAL message filter: per user, which protocols and message ids it does not receive. The
// router asks it for every delivery. One slot per protocol 0..5 (COMMON, BOOTLOADER, OSP,
// TGT, two raw streams): a null slot blocks the whole protocol, otherwise the slot's array
// lists the blocked 16-bit message ids (empty: nothing of the protocol is blocked).
#pragma once

#include "util/array.h"

#include <stdint.h>

#define LAL_FILTER_PROTOCOLS 6
#define LAL_FILTER_RAW_PROTO 4  // blocked by every new filter

extern "C" {

struct lal_filter_t {
    array_t* proto[LAL_FILTER_PROTOCOLS];
};

lal_filter_t* LAL_Init_Filter(void);  // everything passes except protocol 4
void LAL_Filter_PROTO(lal_filter_t* filter, unsigned proto);
void LAL_UnFilter_PROTO(lal_filter_t* filter, unsigned proto);
void LAL_Filter_Allow_Only_PROTO(lal_filter_t* filter, unsigned proto);
void LAL_Filter_Msg(lal_filter_t* filter, unsigned proto, uint32_t msgid);
void LAL_UnFilter_Msg(lal_filter_t* filter, unsigned proto, uint32_t msgid);
// 1 when the message is not to be delivered; a null filter or a protocol above 5 lets it pass.
int LAL_Is_Filtered(const lal_filter_t* filter, unsigned proto, uint32_t msgid);
void LAL_Destroy_Filter(lal_filter_t* filter);

}  // extern "C"
