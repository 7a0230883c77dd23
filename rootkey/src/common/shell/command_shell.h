// The command shell of the device-root-key applications: one in/out memory reference holding an
// 8-byte CommandHeader {command, payload length} and a TLV payload is checked, copied into
// private buffers, handed to the application's dispatcher, and answered in place with
// {result, output length} and the output, or the encrypted log export when the command failed.
// The GlobalPlatform command identifier plays no part. Built into each application with its
// variant; the dispatcher and the buffers are the application's own.
#pragma once

#include <tee_internal_api.h>

#include <cstddef>
#include <cstdint>

// The in/out memory reference carrying the command buffer is parameter 0.
#define SHELL_PARAM_TYPE_MASK 0xFu
// Read and write access, as an in/out reference has.
#define SHELL_SHARED_MEMORY_ACCESS 3u

// Runs before each command, after cryptoEngineInit; it has nothing to prepare on this platform.
void shellPrepareHook(int flags);

// TA_InvokeCommandEntryPoint's work: 0, or the failed command's or the shell's negative code.
TEE_Result commandShellInvoke(uint32_t paramTypes, TEE_Param params[TEE_NUM_PARAMS]);

// The application's dispatcher: *outputLength holds the output capacity on entry and the output
// bytes on success.
int taCmdExecute(uint32_t command, const uint8_t* payload, size_t payloadLength, uint8_t* output,
                 size_t* outputLength);
