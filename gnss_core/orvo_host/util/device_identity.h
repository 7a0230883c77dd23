// Device identity from the system properties, for the chip configuration block.
#pragma once

#include <stdint.h>

extern "C" {

// "ro.carrier.sales_code": 1 "ATT", 2 "TMB", 3 "SKC", 4 "VZW", otherwise 0.
int getSalesCode(void);
// Product id 0..32 from "ro.product.vendor.model" (and "ro.product.vendor.device" for the
// development boards) by the model table of product_models.cc; 0 when nothing matches.
int getProductModel(void);

// One row of the model table: a substring of the model text, or (platform row) a platform
// number that the device text must contain, after which the two board names decide.
struct product_model_row_t {
    const char* model_substring;  // null for the platform row
    uint8_t id;
    const char* platform_number;  // platform row only
    const char* board_a;          // platform row: model contains it -> id_a
    uint8_t id_a;
    const char* board_b;          // platform row: model contains it -> id_b
    uint8_t id_b;
};

extern const product_model_row_t kProductModelRows[];
extern const int kProductModelRowCount;

// The table walk, apart from the property reads.
int product_model_lookup(const char* model, const char* device);

}  // extern "C"
