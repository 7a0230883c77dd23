// The service key manager's command handlers as the command table calls them: each fetches its
// request elements (pointers into the request payload), applies the element rules, and calls the
// operation that does the work.
#pragma once

#include "common/shell/cmd_table.h"

int cmdGenerateServiceKeyV1(const CmdRequest* request, uint32_t certType, uint8_t* output,
                            size_t* outputLength);
int cmdGenerateServiceKey(const CmdRequest* request, uint32_t argument, uint8_t* output,
                          size_t* outputLength);
// 0x0120 answers no payload whatever the outcome (argument 0); 0xBA17 and 0xBB21 the TLV (1).
int cmdVerifyDeviceRootKey(const CmdRequest* request, uint32_t withAnswer, uint8_t* output,
                           size_t* outputLength);
int cmdReadDrkCertificateUid(const CmdRequest* request, uint32_t argument, uint8_t* output,
                             size_t* outputLength);
int cmdGetDrkCertificate(const CmdRequest* request, uint32_t argument, uint8_t* output, size_t* outputLength);
int cmdGenerateCsr(const CmdRequest* request, uint32_t argument, uint8_t* output, size_t* outputLength);
int cmdInstallCertificate(const CmdRequest* request, uint32_t argument, uint8_t* output,
                          size_t* outputLength);
int cmdReservedCommand(const CmdRequest* request, uint32_t argument, uint8_t* output, size_t* outputLength);
