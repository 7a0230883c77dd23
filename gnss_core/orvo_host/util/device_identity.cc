/*
 * Turns system property texts into small numeric codes. The sales code needs an exact match, while
 * the product id comes from a substring walk over a model table, kept apart from the property
 * reads so it can run on given texts.
 */
#include "util/device_identity.h"

#include <sys/system_properties.h>

#include <string.h>

namespace {

struct sales_code_t {
    const char* text;
    int code;
};

constexpr sales_code_t kSalesCodes[] = {{"ATT", 1}, {"TMB", 2}, {"SKC", 3}, {"VZW", 4}};

}  // namespace

extern "C" {

int getSalesCode(void) {
    // Starts empty, so an unset property matches no row and gives 0.
    char value[PROP_VALUE_MAX] = "";
    __system_property_get("ro.carrier.sales_code", value);
    for (const auto& s : kSalesCodes)
        if (!strcmp(value, s.text)) return s.code;
    return 0;
}

int product_model_lookup(const char* model, const char* device) {
    if (!model) model = "";
    if (!device) device = "";
    // Row order matters: the first substring hit wins, so a longer name must stand before a
    // shorter one it contains.
    for (int i = 0; i < kProductModelRowCount; i++) {
        const product_model_row_t& row = kProductModelRows[i];
        if (row.model_substring) {
            if (strstr(model, row.model_substring)) return row.id;
            continue;
        }
        if (!strstr(device, row.platform_number)) continue;
        // The platform row decides alone once the device is on that platform.
        if (strstr(model, row.board_a)) return row.id_a;
        if (strstr(model, row.board_b)) return row.id_b;
        return 0;
    }
    return 0;
}

int getProductModel(void) {
    char model[PROP_VALUE_MAX] = "";
    char device[PROP_VALUE_MAX] = "";
    __system_property_get("ro.product.vendor.model", model);
    __system_property_get("ro.product.vendor.device", device);
    return product_model_lookup(model, device);
}

}  // extern "C"
