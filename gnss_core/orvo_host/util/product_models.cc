// The product model table. Ids go into the chip configuration block, where the chip firmware
// picks antenna and RF settings per product; products that share those settings share an
// id. Rows are tried in order and the first substring found in "ro.product.vendor.model"
// wins, so a longer, more specific pattern must come before any shorter one it contains.
//
//   1..8    watches (VRW-L round, VRW-S square), by case size and radio variant
//   9..15   phones (VRP-A, VRP-C)
//   16, 17  development boards on platform 2041 (the platform row)
//   18..28  phones (VRP-E, VRP-F, VRP-X)
//   29..32  tablets and reference designs (VRT, VRD)

#include "util/device_identity.h"

extern "C" {

const product_model_row_t kProductModelRows[] = {
    // Watches: the LTE variant ("...L") and the Bluetooth-only variant share an id when the
    // GNSS front end is the same; the 46 mm cases carry a larger antenna.
    {"VRW-L46L", 2, nullptr, nullptr, 0, nullptr, 0},
    {"VRW-L46", 1, nullptr, nullptr, 0, nullptr, 0},
    {"VRW-L42L", 4, nullptr, nullptr, 0, nullptr, 0},
    {"VRW-L42", 3, nullptr, nullptr, 0, nullptr, 0},
    {"VRW-S44L", 6, nullptr, nullptr, 0, nullptr, 0},
    {"VRW-S44", 5, nullptr, nullptr, 0, nullptr, 0},
    {"VRW-S40L", 6, nullptr, nullptr, 0, nullptr, 0},
    {"VRW-S40", 5, nullptr, nullptr, 0, nullptr, 0},
    {"VRW-K45", 7, nullptr, nullptr, 0, nullptr, 0},
    {"VRW-K", 8, nullptr, nullptr, 0, nullptr, 0},
    // Phones, first series.
    {"VRP-A10", 9, nullptr, nullptr, 0, nullptr, 0},
    {"VRP-A20", 10, nullptr, nullptr, 0, nullptr, 0},
    {"VRP-A30", 11, nullptr, nullptr, 0, nullptr, 0},
    {"VRP-A", 12, nullptr, nullptr, 0, nullptr, 0},
    {"VRP-C50", 13, nullptr, nullptr, 0, nullptr, 0},
    {"VRP-C70", 14, nullptr, nullptr, 0, nullptr, 0},
    {"VRP-C", 15, nullptr, nullptr, 0, nullptr, 0},
    // Development boards: only a device on platform 2041 is a board; its model text names it.
    {nullptr, 0, "2041", "KELDBOARD", 16, "ORRABOARD", 17},
    // Phones, later series.
    {"VRP-E11", 18, nullptr, nullptr, 0, nullptr, 0},
    {"VRP-E12", 19, nullptr, nullptr, 0, nullptr, 0},
    {"VRP-E21", 20, nullptr, nullptr, 0, nullptr, 0},
    {"VRP-E22", 21, nullptr, nullptr, 0, nullptr, 0},
    {"VRP-F31", 22, nullptr, nullptr, 0, nullptr, 0},
    {"VRP-F32", 23, nullptr, nullptr, 0, nullptr, 0},
    {"VRP-F41", 24, nullptr, nullptr, 0, nullptr, 0},
    {"VRP-F4", 25, nullptr, nullptr, 0, nullptr, 0},
    {"VRP-X1", 26, nullptr, nullptr, 0, nullptr, 0},
    {"VRP-X2", 27, nullptr, nullptr, 0, nullptr, 0},
    {"VRP-X", 28, nullptr, nullptr, 0, nullptr, 0},
    // Tablets and reference designs.
    {"VRT-8", 29, nullptr, nullptr, 0, nullptr, 0},
    {"VRT-11", 30, nullptr, nullptr, 0, nullptr, 0},
    {"VRD-REF1", 31, nullptr, nullptr, 0, nullptr, 0},
    {"VRD-REF2", 32, nullptr, nullptr, 0, nullptr, 0},
};

const int kProductModelRowCount = sizeof kProductModelRows / sizeof kProductModelRows[0];

}  // extern "C"
