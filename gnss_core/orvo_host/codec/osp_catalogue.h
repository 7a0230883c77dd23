// The message catalogue of the GNSS host protocol: for each message of the four table-coded
// protocols, the field codes the codec walks and the size of its decoded structure. The
// tables are generated at build time from gnss_protocols.def and never written at run time.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

// Protocol index of a message, also the low four bits of a BETP frame's flags. 4 and 5 are
// raw streams: they travel in frames but have no catalogue and are never coded. A frame's
// four protocol bits can say anything up to 15, so the type holds any byte.
enum tKAXO_ParserType : uint8_t {
    KAXO_PARSER_COMMON = 0,
    KAXO_PARSER_BOOTLOADER = 1,
    KAXO_PARSER_OSP = 2,
    KAXO_PARSER_TGT = 3,
    KAXO_PARSER_RAW4 = 4,
    KAXO_PARSER_RAW5 = 5,
};

// Direction of a message: 0 Input (host to device), 1 Output (device to host), 2 InOut, and
// for look-ups only 3 any.
#define OSP_DIR_INPUT 0
#define OSP_DIR_OUTPUT 1
#define OSP_DIR_INOUT 2
#define OSP_DIR_ANY 3

#define OSP_PROTOCOL_COUNT 4
#define OSP_TABLE_SLOTS 4

struct msg_structure_t {
    uint8_t MID;
    uint8_t SID;
    uint16_t protocol;
    const uint8_t* codes;
    uint16_t code_count;
    uint16_t size;  // 1 for a null message, 0 for a 65536-byte layout
};

// [protocol][direction]; the fourth slot of each protocol is empty.
extern const msg_structure_t* const lookupTableTable[OSP_PROTOCOL_COUNT][OSP_TABLE_SLOTS];
extern const uint16_t lookupTableSize[OSP_PROTOCOL_COUNT][OSP_TABLE_SLOTS];

extern const msg_structure_t lookupTableCOMMONInput[];
extern const msg_structure_t lookupTableCOMMONOutput[];
extern const msg_structure_t lookupTableCOMMONInOut[];
extern const msg_structure_t lookupTableBOOTLOADERInput[];
extern const msg_structure_t lookupTableBOOTLOADEROutput[];
extern const msg_structure_t lookupTableBOOTLOADERInOut[];
extern const msg_structure_t lookupTableOSPInput[];
extern const msg_structure_t lookupTableOSPOutput[];
extern const msg_structure_t lookupTableOSPInOut[];
extern const msg_structure_t lookupTableTGTInput[];
extern const msg_structure_t lookupTableTGTOutput[];
extern const msg_structure_t lookupTableTGTInOut[];

// SHA-512 of the catalogue description and its date text; the catalogue identity record
// (OSP 79/255) carries both so that a log reader knows which layouts wrote the log.
extern const uint8_t sha512_Protocols_xml[64];
extern const char sha512_Protocols_xml_date[];

// Combined id: protocol in bits 16..23, SID in bits 8..15, MID in bits 0..7.
static inline uint32_t osp_combined_id(unsigned protocol, uint16_t msgid) {
    return ((protocol & 0xFFu) << 16) | msgid;
}

const msg_structure_t* getMessageStructureFromTable(uint8_t MID, uint8_t SID, const msg_structure_t* table,
                                                    uint16_t count);
// Looks a message up by protocol, 16-bit id (SID high, MID low) and direction; direction 3
// searches Input, Output, InOut in turn, 0 and 1 fall back to InOut. found_direction (may be
// null) receives the direction of the table searched last.
const msg_structure_t* getMessageStructure_proto(unsigned protocol, uint16_t msgid, unsigned direction,
                                                 uint8_t* found_direction);
const msg_structure_t* getMessageStructure(uint32_t combined_id, unsigned direction, uint8_t* found_direction);

// The layout size of a row's decoded structure: 0 for a null message, 65536 where the size
// column holds 0.
uint32_t osp_structure_layout_size(const msg_structure_t* row);

}  // extern "C"
