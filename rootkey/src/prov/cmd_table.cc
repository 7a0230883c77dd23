// rootkey: the provisioning application's commands. Identifiers without a row answer -12001.
#include "prov/cmd_table.h"

#include "prov/csr/encrypt_csr.h"
#include "prov/keybox/unwrap_tak_blob.h"

#define CMD_UNWRAP_TAK_BLOB 0xA702u
#define CMD_ENCRYPT_SKM_CSR 0xA803u
#define CMD_ENCRYPT_KEYMASTER_CSR 0xA804u

// The two signing-request commands need separate handlers because each one fixes the AppId that
// the sealed request is opened for.
const CmdEntry provCommandTable[] = {
    {CMD_UNWRAP_TAK_BLOB, cmdUnwrapTakBlob, 0},
    {CMD_ENCRYPT_SKM_CSR, encryptSkmCsr, 0},
    {CMD_ENCRYPT_KEYMASTER_CSR, encryptKeymasterCsr, 0},
    {CMD_SUPPORTS_DRK_V2, cmdSupportsDrkV2, 0},
};

// Derived from the array, so a new row is counted without a second edit.
const size_t provCommandCount = sizeof provCommandTable / sizeof provCommandTable[0];
