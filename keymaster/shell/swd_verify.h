// Input checks: which request fields each command takes and how long each may be.
#pragma once

#include <cstdint>

#include "der/km_records.h"

enum swd_vfy_mode : int32_t { SWD_VFY_ABSENT = 0, SWD_VFY_REQUIRED = 1, SWD_VFY_OPTIONAL = 2 };

struct swd_vfy_check {
    int32_t mode;
    int32_t min;
    int32_t max;
    int32_t err;  // result of a presence violation; 0 means -32
};

struct swd_vfy_row {
    uint32_t cmd;
    swd_vfy_check int0, long0, long1, bin0, bin1, bin2, key, par, sk_bin;
};

enum swd_vfy_field_kind { SWD_VFY_SINGLE, SWD_VFY_PARAMS, SWD_VFY_BYTES_LIST };

constexpr uint32_t SWD_MAX_CMD = 45;

const swd_vfy_row* get_vfy_find(uint32_t cmd);
// 0 with the request's command number in `cmd` when its fields pass the command's row.
int swd_verify_input(const KM_INDATA* in, uint32_t* cmd);
int swd_verify_item(const void* field, swd_vfy_field_kind kind, const swd_vfy_check* check, const char* name);
int swd_vfy_str_len(const km_asn1_string* s, const swd_vfy_check* check, const char* name);
