// Arbitrary payloads through the decoder of every catalogue row. Two bytes choose the row,
// the rest is the payload. Decoding writes into a buffer of exactly the row's layout, so a
// write past it is caught; a payload that decodes must encode back to bytes that decode to
// the same structure. (Not always to the same bytes: a string cut by the payload's end
// decodes shortened and encodes with its NUL.)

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
    const uint8_t* payload = data + 2;
    const uint32_t length = static_cast<uint32_t>(size - 2);
    const uint32_t combined = osp_combined_id(r.row->protocol, static_cast<uint16_t>(r.row->SID << 8 | r.row->MID));

    std::vector<uint8_t> structure(r.row->size ? r.row->size : 0x10000);
    uint32_t id = combined;
    uint32_t decoded = 0;
    if (KAXO_CODEC_OSP_Decode(r.direction, payload, length, &id, structure.data(), &decoded) != 0) return 0;
    if (decoded != osp_structure_layout_size(r.row) || id != combined) abort();

    std::vector<uint8_t> packed(0x10000);
    uint32_t packed_length = 0;
    if (KAXO_CODEC_OSP_Encode_Bounded(r.direction, combined, structure.data(), decoded, packed.data(),
                                      static_cast<uint32_t>(packed.size()), &packed_length) != 0) {
        abort();
    }
    std::vector<uint8_t> again(structure.size());
    uint32_t again_length = 0;
    id = combined;
    if (KAXO_CODEC_OSP_Decode(r.direction, packed.data(), packed_length, &id, again.data(), &again_length) != 0) abort();
    if (again_length != decoded || memcmp(again.data(), structure.data(), structure.size()) != 0) abort();
    return 0;
}
