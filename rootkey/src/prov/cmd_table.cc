// rootkey: the provisioning application's commands. Identifiers without a row answer -12001.
#include "prov/cmd_table.h"

const CmdEntry provCommandTable[] = {
    {CMD_SUPPORTS_DRK_V2, cmdSupportsDrkV2, 0},
};

const size_t provCommandCount = sizeof provCommandTable / sizeof provCommandTable[0];
