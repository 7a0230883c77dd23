// Arbitrary text through the text encoder of every catalogue row. Two bytes choose the row,
// the rest is the text. What the text encoder accepts must decode, and encode back by the
// binary encoder to the same payload.

#include "codec/ascii_codec.h"
#include "codec/osp_catalogue.h"
#include "codec/osp_codec.h"
#include "fuzz/fuzz_quiet_log.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

struct Row {
    const msg_structure_t* row;
    unsigned direction;
};
std::vector<Row> g_rows;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::quiet_log();
    for (unsigned p = 0; p < OSP_PROTOCOL_COUNT; p++) {
        for (unsigned d = 0; d < 3; d++) {
            for (unsigned i = 0; i < lookupTableSize[p][d]; i++) g_rows.push_back({&lookupTableTable[p][d][i], d});
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Row& r = g_rows[(data[0] | (data[1] << 8)) % g_rows.size()];
    // The text in a buffer of its own size, so a read past it is caught.
    std::vector<char> text(data + 2, data + size);
    const uint32_t combined = osp_combined_id(r.row->protocol, static_cast<uint16_t>(r.row->SID << 8 | r.row->MID));

    std::vector<uint8_t> payload(0x10000);
    uint32_t length = 0;
    if (ASCII_CODEC_OSP_Encode(r.direction, combined, text.data(), static_cast<uint32_t>(text.size()), payload.data(),
                               &length) != 0) {
        return 0;
    }
    std::vector<uint8_t> structure(r.row->size ? r.row->size : 0x10000);
    uint32_t id = combined;
    uint32_t decoded = 0;
    if (KAXO_CODEC_OSP_Decode(r.direction, payload.data(), length, &id, structure.data(), &decoded) != 0) abort();
    std::vector<uint8_t> packed(0x10000);
    uint32_t packed_length = 0;
    if (KAXO_CODEC_OSP_Encode(r.direction, combined, structure.data(), decoded, packed.data(), &packed_length) != 0) {
        abort();
    }
    if (packed_length != length || memcmp(packed.data(), payload.data(), length) != 0) abort();
    return 0;
}
