# The CBC key a build folder makes for itself (cbc_key.cmake), run with cmake -P:
#   cmake -DCBC_KEY_SCRIPT=<cbc_key.cmake> -DWORK_DIR=<scratch folder> -P cbc_key_test.cmake
# Two folders get two different non-zero keys; a folder keeps its key; a setting wins; an
# all-zero setting gives the folder's key instead.
include(${CBC_KEY_SCRIPT})

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/one" "${WORK_DIR}/two")

tolvenmark_cbc_key(one "" "${WORK_DIR}/one")
tolvenmark_cbc_key(two "" "${WORK_DIR}/two")
foreach(key IN ITEMS "${one}" "${two}")
  string(LENGTH "${key}" length)
  if(NOT length EQUAL 32 OR NOT key MATCHES "^[0-9a-f]+$" OR key MATCHES "^0+$")
    message(FATAL_ERROR "a made key is 32 lower-case hex digits, not all zero: '${key}'")
  endif()
endforeach()
if(one STREQUAL two)
  message(FATAL_ERROR "two build folders made the same key ${one}")
endif()

tolvenmark_cbc_key(again "" "${WORK_DIR}/one")
if(NOT again STREQUAL one)
  message(FATAL_ERROR "a build folder keeps its key: ${one}, then ${again}")
endif()
file(READ "${WORK_DIR}/one/cbc_key.hex" kept)
string(STRIP "${kept}" kept)
if(NOT kept STREQUAL one)
  message(FATAL_ERROR "cbc_key.hex holds ${kept}, the build uses ${one}")
endif()

set(device "00112233445566778899aabbccddeeff")
tolvenmark_cbc_key(set_key "${device}" "${WORK_DIR}/two")
if(NOT set_key STREQUAL device)
  message(FATAL_ERROR "a device build's setting is its key: ${set_key}")
endif()

tolvenmark_cbc_key(zero_setting "00000000000000000000000000000000" "${WORK_DIR}/two")
if(NOT zero_setting STREQUAL two)
  message(FATAL_ERROR "an all-zero setting gives the folder's key ${two}, not ${zero_setting}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
