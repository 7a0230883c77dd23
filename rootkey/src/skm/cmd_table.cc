// rootkey: the service key manager's commands. Identifiers without a row answer -12001.
#include "skm/cmd_table.h"

const CmdEntry skmCommandTable[] = {
    {CMD_SUPPORTS_DRK_V2, cmdSupportsDrkV2, 0},
};

const size_t skmCommandCount = sizeof skmCommandTable / sizeof skmCommandTable[0];
