# The AES-128 key of Tolvenmark's channel CBC commands (0x610, 0x611, 0x618, 0x619).
#
# tolvenmark_cbc_key(<out> <setting> <folder>) sets <out> to the key as 32 hex digits: the setting
# when it names one, else the key kept in <folder>/cbc_key.hex, drawn from /dev/urandom the first
# time. So a device build sets the key its companion devices share, every build folder without
# one has a key of its own that its tests and companion read from the file, and no build installs
# a key anyone knows: an all-zero setting (the former default, still in older caches) is dropped
# for the folder's key, and an all-zero key is never returned.
function(tolvenmark_cbc_key out setting folder)
  set(key "${setting}")
  if(key MATCHES "^0+$")
    message(WARNING "TOLVENMARK_CBC_KEY is all zero, which would reveal every channel's key through the "
                    "CBC commands: the build folder's random key is used instead")
    set(key "")
  endif()
  if(key STREQUAL "")
    set(file "${folder}/cbc_key.hex")
    if(NOT EXISTS "${file}")
      set(drawn "0")
      # An all-zero draw (one chance in 2^128) is drawn again.
      while(drawn MATCHES "^0+$")
        file(READ /dev/urandom drawn LIMIT 16 HEX)
      endwhile()
      file(WRITE "${file}" "${drawn}\n")
      file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE)
    endif()
    file(READ "${file}" key)
    string(STRIP "${key}" key)
  endif()
  string(LENGTH "${key}" length)
  if(NOT key MATCHES "^[0-9a-fA-F]+$" OR NOT length EQUAL 32)
    message(FATAL_ERROR "TOLVENMARK_CBC_KEY must be 32 hexadecimal digits (or the key in ${folder}/cbc_key.hex)")
  endif()
  if(key MATCHES "^0+$")
    message(FATAL_ERROR "${folder}/cbc_key.hex holds an all-zero key: remove it to draw a new one")
  endif()
  set(${out} "${key}" PARENT_SCOPE)
endfunction()
