// The device op-state record: what the device reported about itself in COMMON 1/1. The
// router keeps one, remote users receive it framed as it is here, and code load checks the
// ROM software id against the chip type.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define LAL_OPSTATE_PROTO 0
#define LAL_OPSTATE_MSGID 0x0101  // COMMON MID 1, SID 1

extern "C" {

struct tBETP_COMMON_OPSTATE_tag {
    uint32_t hardware_id;
    uint32_t rom_sw_id;
    uint8_t enabled;
    uint8_t chip_type;
    uint8_t reserved[2];
};

}  // extern "C"

static_assert(sizeof(tBETP_COMMON_OPSTATE_tag) == 12, "COMMON 1/1 structure size");
static_assert(offsetof(tBETP_COMMON_OPSTATE_tag, rom_sw_id) == 4, "COMMON 1/1 layout");
static_assert(offsetof(tBETP_COMMON_OPSTATE_tag, enabled) == 8, "COMMON 1/1 layout");
static_assert(offsetof(tBETP_COMMON_OPSTATE_tag, chip_type) == 9, "COMMON 1/1 layout");
