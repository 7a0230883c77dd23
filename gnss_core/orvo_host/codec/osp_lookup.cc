/*
 * Finds the catalogue row for a message from its protocol, direction and id. getMessageStructure
 * splits a combined id, getMessageStructure_proto picks the tables for the asked direction, and
 * getMessageStructureFromTable searches each in turn until one has the row.
 * osp_structure_layout_size turns a row into its layout size.
 */
#include "codec/osp_catalogue.h"

extern "C" {

const msg_structure_t* getMessageStructureFromTable(uint8_t MID, uint8_t SID, const msg_structure_t* table,
                                                    uint16_t count) {
    if (!table || count == 0) return nullptr;
    int low = 0;
    int high = count - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        const msg_structure_t* row = &table[middle];
        // The halving search needs rows ascending by MID, then by SID; out of order, a row that is
        // present can be missed.
        if (row->MID < MID || (row->MID == MID && row->SID < SID)) {
            low = middle + 1;
        } else if (row->MID > MID || row->SID > SID) {
            high = middle - 1;
        } else {
            return row;
        }
    }
    return nullptr;
}

const msg_structure_t* getMessageStructure_proto(unsigned protocol, uint16_t msgid, unsigned direction,
                                                 uint8_t* found_direction) {
    if (protocol >= OSP_PROTOCOL_COUNT || direction > OSP_DIR_ANY) return nullptr;
    const uint8_t mid = msgid & 0xFF;
    const uint8_t sid = msgid >> 8;
    // Order of the tables searched for each asked direction.
    static const uint8_t kOrder[4][3] = {
        {OSP_DIR_INPUT, OSP_DIR_INOUT, 0xFF},
        {OSP_DIR_OUTPUT, OSP_DIR_INOUT, 0xFF},
        {OSP_DIR_INOUT, 0xFF, 0xFF},
        {OSP_DIR_INPUT, OSP_DIR_OUTPUT, OSP_DIR_INOUT},
    };
    const msg_structure_t* row = nullptr;
    for (uint8_t slot : kOrder[direction]) {
        if (slot == 0xFF) break;
        // Written before the search, so a miss leaves the last slot tried here; a rejected
        // protocol or direction leaves it untouched.
        if (found_direction) *found_direction = slot;
        row = getMessageStructureFromTable(mid, sid, lookupTableTable[protocol][slot], lookupTableSize[protocol][slot]);
        if (row) break;
    }
    return row;
}

const msg_structure_t* getMessageStructure(uint32_t combined_id, unsigned direction, uint8_t* found_direction) {
    // For example 0x020305 splits into protocol 2, SID 3 and MID 5.
    return getMessageStructure_proto((combined_id >> 16) & 0xFF, combined_id & 0xFFFF, direction, found_direction);
}

uint32_t osp_structure_layout_size(const msg_structure_t* row) {
    if (!row) return 0;
    if (row->code_count == 1 && row->codes[0] == 0x0D) return 0;
    // A stored size of 0 gives 0x10000, so a result of 0 means a null row or a sole code of 0x0D.
    return row->size ? row->size : 0x10000u;
}

}  // extern "C"
