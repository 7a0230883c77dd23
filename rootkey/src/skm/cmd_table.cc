// rootkey: the service key manager's commands. Identifiers without a row answer -12001.
#include "skm/cmd_table.h"

#include "common/service/service_key_info.h"
#include "skm/cmd_handlers.h"

// The third column is the argument handed to the handler, which lets one handler serve several
// identifiers. 0x0120 and 0xBA17 run the same verification, but the 0 of the former drops the
// answer.
const CmdEntry skmCommandTable[] = {
    {0x0110, cmdGenerateServiceKeyV1, SERVICE_CERT_TYPE_RSA},
    {0x0111, cmdGenerateServiceKeyV1, SERVICE_CERT_TYPE_EC},
    {0x01B4, cmdGenerateServiceKeyV1, SERVICE_CERT_TYPE_RSA},
    {0x0120, cmdVerifyDeviceRootKey, 0},
    {0x0130, cmdReadDrkCertificateUid, 0},
    {CMD_SUPPORTS_DRK_V2, cmdSupportsDrkV2, 0},
    {0xB810, cmdGenerateCsr, 0},
    {0xB811, cmdInstallCertificate, 0},
    {0xB914, cmdGenerateServiceKey, 0},
    {0xBA17, cmdVerifyDeviceRootKey, 1},
    {0xBB19, cmdReadDrkCertificateUid, 0},
    {0xBB20, cmdGetDrkCertificate, 0},
    {0xBB21, cmdVerifyDeviceRootKey, 1},
    {0xBC23, cmdReservedCommand, 0},
};

// Must stay in this file: the header declares the array without a size, so sizeof works only here.
const size_t skmCommandCount = sizeof skmCommandTable / sizeof skmCommandTable[0];
