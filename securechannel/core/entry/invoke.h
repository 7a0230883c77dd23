// securechannel: one invocation of the application: the checks on the client's buffer, the copy
// into the instance's own, the dispatch and the reply.
#pragma once

#include <tee_internal_api.h>

#include <cstdint>

// TEE results of an invocation: 0, the plain number 6 for a refused buffer, or 0xFFFF0000 when
// the command was not carried out.
constexpr TEE_Result TVK_RESULT_OK = 0;
constexpr TEE_Result TVK_RESULT_REFUSED = 6;
constexpr TEE_Result TVK_RESULT_NOT_DONE = 0xFFFF0000u;

TEE_Result tvk_invoke(uint32_t command_id, uint32_t param_types, TEE_Param params[TEE_NUM_PARAMS]);
