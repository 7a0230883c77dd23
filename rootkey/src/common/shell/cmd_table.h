// What both dispatchers share: a request as the handlers see it, one table row per command, the
// element fetch with its error mapping, and the answers for 0xAB07 and for an identifier with no
// row. A new command is one row in its application's table and a handler; neither the shell nor
// the dispatcher changes.
#pragma once

#include <cstddef>
#include <cstdint>

// The one command both applications answer the same way: it tells the client which generation
// of the device-root-key protocol the application speaks.
#define CMD_SUPPORTS_DRK_V2 0xAB07u

// The request payload (a TLV container in the shell's private copy) and its length.
struct CmdRequest {
    uint32_t command;
    const uint8_t* payload;
    size_t length;
};

// A handler reads its elements from the request (pointers into the payload, no copies) and
// writes its answer into `output`; *outputLength holds the capacity on entry and the bytes
// written on success. `argument` is the row's own value (a certificate type, an AppId).
typedef int (*CmdHandler)(const CmdRequest* request, uint32_t argument, uint8_t* output, size_t* outputLength);

struct CmdEntry {
    uint32_t command;
    CmdHandler handler;
    uint32_t argument;
};

// The row of a command in a table, or null.
const CmdEntry* cmdTableFind(const CmdEntry* table, size_t count, uint32_t command);
// Runs the command's row, or answers an identifier without one with -12001.
int cmdTableRun(const CmdEntry* table, size_t count, const CmdRequest* request, uint8_t* output,
                size_t* outputLength);

// The first element with the tag; a missing or malformed one is logged and returned as its TLV
// code - 12000 (-22002, -22003).
int cmdGetElement(const CmdRequest* request, uint8_t tag, uint16_t* length, const uint8_t** value);

// 0xAB07: no elements, no output, success.
int cmdSupportsDrkV2(const CmdRequest* request, uint32_t argument, uint8_t* output, size_t* outputLength);
