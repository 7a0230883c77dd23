// Chip-type traits and the platform derivation table. Both are data: a new chip or platform
// is a new row, not new code.

#include "config/lal_chip_types.h"

extern "C" {

// DDR base and start 0 mean the type has no such window; ROM ids {0, 0} accept any id.
const lal_chip_type_t kLalChipTypes[] = {
    // type text     ddr base     ddr start  ROM software ids          RFIC default  special mailbox
    {3, "T003", 0, 0x100000, {20150526, 0}, 0, 40, 1},
    {4, nullptr, 0, 0x100000, {20150716, 0}, 0, 40, 1},
    {5, "T005", 0, 0x200000, {20150923, 0}, 0, -1, 0},
    {6, nullptr, 0, 0, {0, 0}, 0, -1, 0},
    {7, nullptr, 0, 0x100000, {20160302, 20160520}, 0, -1, 0},
    {8, "T008", 0, 0x100000, {20160311, 20160520}, 0, -1, 0},
    {9, nullptr, 0, 0x100000, {20160525, 0}, 0, -1, 0},
    {10, "T010", 0x30000000, 0x100000, {20170530, 0}, 0, -1, 0},
    {11, nullptr, 0, 0x200000, {0, 0}, 0, -1, 0},
    {12, "T012", 0x60000000, 0x200000, {0, 0}, 0, -1, 0},
    {13, "T013", 0x60000000, 0x200000, {0, 0}, 0, -1, 0},
    {14, "T014", 0x60000000, 0x200000, {20190114, 20190315}, 0, -1, 0},
    {15, "T015", 0x60000000, 0x200000, {20190218, 0}, 0, -1, 0},
    {16, "T016", 0x60000000, 0x200000, {20190114, 0}, 0, -1, 0},
    {17, "T017", 0x60000000, 0x200000, {20200516, 0}, 0, -1, 0},
    {18, "T018", 0x60000000, 0x200000, {20200915, 0}, 0, -1, 0},
    {19, "T019", 0, 0, {20201218, 0}, 0, -1, 0},
    {20, "T020", 0x70000000, 0x200000, {20200925, 0}, 0x55200001, -1, 0},
    {21, "T021", 0x60000000, 0x200000, {20210319, 0}, 0x55200001, -1, 0},
    {22, "T022", 0x60000000, 0x200000, {20201030, 0}, 0, -1, 0},
    {23, "T023", 0x60000000, 0x200000, {20210426, 0}, 0, -1, 0},
    {24, "T024", 0x60000000, 0x200000, {20210527, 0}, 0x55200001, -1, 0},
    {25, "T025", 0x60000000, 0x200000, {20210929, 0}, 0x55200001, -1, 0},
    {26, "T026", 0x60000000, 0x200000, {20211206, 0}, 0x55250001, -1, 0},
    {27, "T027", 0x60000000, 0x200000, {20220308, 0}, 0x55250001, -1, 0},
    {28, "T028", 0x60000000, 0x280000, {20220810, 0}, 0x55400001, -1, 0},
};
const int kLalChipTypeCount = sizeof kLalChipTypes / sizeof kLalChipTypes[0];

// Substrings of "ro.hardware", tried in order, first match wins: a name that contains
// another row's name must come before it. Our platforms are named "vlx" plus a four-digit
// part number; the hyphenated forms are the board-bring-up names of the same parts.
const lal_platform_row_t kLalPlatformRows[] = {
    {"vlx2105", LAL_PLATFORM_FIXED, "T005", nullptr, nullptr, nullptr},
    {"vlx2103", LAL_PLATFORM_FIXED, "T003", nullptr, nullptr, nullptr},
    {"vlx3110", LAL_PLATFORM_FIXED, "T010", nullptr, nullptr, nullptr},
    {"vlx3111", LAL_PLATFORM_FIXED, "T010", nullptr, nullptr, nullptr},
    {"vlx3112", LAL_PLATFORM_FIXED, "T010", nullptr, nullptr, nullptr},
    {"vlx-3110", LAL_PLATFORM_FIXED, "T010", nullptr, nullptr, nullptr},
    {"vlx3212", LAL_PLATFORM_FIXED, "T012", nullptr, nullptr, nullptr},
    {"vlx-3212", LAL_PLATFORM_FIXED, "T012", nullptr, nullptr, nullptr},
    {"vlx3313", LAL_PLATFORM_FIXED, "T013", nullptr, nullptr, nullptr},
    {"vlx3415", LAL_PLATFORM_FIXED, "T015", nullptr, nullptr, nullptr},
    {"vlx-3415", LAL_PLATFORM_FIXED, "T015", nullptr, nullptr, nullptr},
    {"vlx3516", LAL_PLATFORM_FIXED, "T016", nullptr, nullptr, nullptr},
    {"vlx3517", LAL_PLATFORM_FIXED, "T016", nullptr, nullptr, nullptr},
    {"vlx-3516", LAL_PLATFORM_FIXED, "T016", nullptr, nullptr, nullptr},
    {"vlx4117", LAL_PLATFORM_FIXED, "T017", nullptr, nullptr, nullptr},
    {"vlx-4117", LAL_PLATFORM_FIXED, "T017", nullptr, nullptr, nullptr},
    // One part, two chips: the EVT0.1 silicon carries the newer GNSS core.
    {"vlx4218", LAL_PLATFORM_BY_EVT_5301, "T023", "T018", nullptr, nullptr},
    {"vlx-4218", LAL_PLATFORM_BY_EVT_5301, "T023", "T018", nullptr, nullptr},
    {"vlx4319", LAL_PLATFORM_FIXED, "T019", nullptr, nullptr, nullptr},
    // One part, three chips: the marked product line fits its own, otherwise the SoC revision
    // decides (an unknown revision keeps the underived text).
    {"vlx4420", LAL_PLATFORM_BY_PRODUCT, "T024", nullptr, "T020", "T021"},
    {"vlx-4420", LAL_PLATFORM_BY_PRODUCT, "T024", nullptr, "T020", "T021"},
    {"vlx4522", LAL_PLATFORM_FIXED, "T022", nullptr, nullptr, nullptr},
    {"vlx-4522", LAL_PLATFORM_FIXED, "T022", nullptr, nullptr, nullptr},
    {"vlx5125", LAL_PLATFORM_FIXED, "T025", nullptr, nullptr, nullptr},
    {"vlx-5125", LAL_PLATFORM_FIXED, "T025", nullptr, nullptr, nullptr},
    {"vlx5226", LAL_PLATFORM_FIXED, "T026", nullptr, nullptr, nullptr},
    {"vlx-5226", LAL_PLATFORM_FIXED, "T026", nullptr, nullptr, nullptr},
    {"vlx5327", LAL_PLATFORM_FIXED, "T027", nullptr, nullptr, nullptr},
    {"vlx-5327", LAL_PLATFORM_FIXED, "T027", nullptr, nullptr, nullptr},
    {"vlx6128", LAL_PLATFORM_FIXED, "T028", nullptr, nullptr, nullptr},
    {"vlx-6128", LAL_PLATFORM_FIXED, "T028", nullptr, nullptr, nullptr},
};
const int kLalPlatformRowCount = sizeof kLalPlatformRows / sizeof kLalPlatformRows[0];

const char kLalProductMarker[] = "orbit";
// Type 23 products: the reference platform is an LTE watch, the reference board its
// development board; both take the RF settings of the LTE front end.
const char kLalReferencePlatformModel[] = "VRW-R23L";
const char kLalReferenceBoardModel[] = "VRD-R23B";

}  // extern "C"
