// The command shell's private buffers for one invocation: the request and the answer, each a
// header record of two u32 words and a payload of the application's payload limit. Each
// application supplies them its own way (the service key manager from two fixed arrays, the
// provisioning application from the heap); the shell only sees this record.
#pragma once

#include <cstddef>
#include <cstdint>

#define SHELL_HEADER_SIZE 8u

struct ShellBuffers {
    uint8_t* requestHeader;   // SHELL_HEADER_SIZE bytes
    uint8_t* requestPayload;  // payloadLimit bytes
    uint8_t* answerHeader;
    uint8_t* answerPayload;
    size_t payloadLimit;
};

// Zero-filled buffers; -12004 when memory runs out (what was taken is still released).
int shellBuffersPrepare(ShellBuffers* buffers);
// Wipes all four buffers (and returns heap buffers); safe after a failed prepare.
void shellBuffersRelease(ShellBuffers* buffers);
