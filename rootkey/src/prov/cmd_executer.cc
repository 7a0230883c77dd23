// rootkey: the provisioning application's dispatcher. Unlike the service key manager's it keeps
// no per-command state to clear: every command is a pure transformation of its request.
#include "common/shell/cmd_table.h"
#include "common/shell/command_shell.h"
#include "prov/cmd_table.h"

int taCmdExecute(uint32_t command, const uint8_t* payload, size_t payloadLength, uint8_t* output,
                 size_t* outputLength) {
    const CmdRequest request = {command, payload, payloadLength};
    return cmdTableRun(provCommandTable, provCommandCount, &request, output, outputLength);
}
