# The shared FFT and FIR kernels, compiled into an audio library under that library's names.
#
# vendor_audio_kernels(<target> FFT_PREFIX <prefix> FIR_SHIFT <bits> FIR_MONO <name>
#                      [FIR_STEREO <name>] [FIR_MONO_EVEN <name>])
#   Adds the kernel sources to <target>. The transform kernels are exported as
#   <prefix>_FFT_NEON_Init, <prefix>_FFT_NEON, <prefix>_IFFT_NEON, <prefix>_FFT_NEON_stage...,
#   with an order and bit-reversal table of the target's own. The FIR kernels narrow their
#   accumulator by a rounded right shift of FIR_SHIFT bits and take the names given.
#   The names are PUBLIC compile definitions, so code and tests linking <target> call the
#   kernels by their exported names through fft_kernels.h and fir_kernels.h.
#
# Example (the recording library):
#   include(${CMAKE_SOURCE_DIR}/audio/loudness/kernels/kernels.cmake)
#   vendor_audio_kernels(tessalune FFT_PREFIX Quellaris FIR_SHIFT 14
#                        FIR_MONO Tessalune_FIR_m FIR_MONO_EVEN Tessalune_FIR)
set(VENDOR_AUDIO_KERNELS_DIR ${CMAKE_CURRENT_LIST_DIR})

function(vendor_audio_kernels target)
  cmake_parse_arguments(A "" "FFT_PREFIX;FIR_SHIFT;FIR_MONO;FIR_STEREO;FIR_MONO_EVEN" "" ${ARGN})
  if(NOT A_FFT_PREFIX OR NOT A_FIR_SHIFT OR NOT A_FIR_MONO)
    message(FATAL_ERROR "vendor_audio_kernels(${target}): FFT_PREFIX, FIR_SHIFT and FIR_MONO are required")
  endif()
  target_sources(${target} PRIVATE
    ${VENDOR_AUDIO_KERNELS_DIR}/fft_kernels.cc
    ${VENDOR_AUDIO_KERNELS_DIR}/vector_kernels_x86.cc
    ${VENDOR_AUDIO_KERNELS_DIR}/fir_split_x86.cc
    ${VENDOR_AUDIO_KERNELS_DIR}/fir_kernels.cc)
  # The vector stage and FIR kernels are built for AVX2 (fully optimised: their register-resident
  # butterflies need the unrolling) and chosen at run time when the CPU has it.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    set_source_files_properties(${VENDOR_AUDIO_KERNELS_DIR}/vector_kernels_x86.cc
      ${VENDOR_AUDIO_KERNELS_DIR}/fir_split_x86.cc
      TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "-mavx2;-mtune=haswell;-O3")
  endif()
  target_include_directories(${target} PUBLIC ${VENDOR_AUDIO_KERNELS_DIR})
  target_link_libraries(${target} PUBLIC platform::log)
  set(defs
    AUDIO_KERNEL_FFT_PREFIX=${A_FFT_PREFIX}
    AUDIO_KERNEL_FIR_SHIFT=${A_FIR_SHIFT}
    AUDIO_KERNEL_FIR_MONO=${A_FIR_MONO})
  if(A_FIR_STEREO)
    list(APPEND defs AUDIO_KERNEL_FIR_STEREO=${A_FIR_STEREO})
  endif()
  if(A_FIR_MONO_EVEN)
    list(APPEND defs AUDIO_KERNEL_FIR_MONO_EVEN=${A_FIR_MONO_EVEN})
  endif()
  target_compile_definitions(${target} PUBLIC ${defs})
endfunction()

# vendor_audio_kernel_tests(<test target> LIBRARY <library target>)
#   The kernels' own tests, built against <library target> under its names (its FIR_SHIFT
#   and optional FIR kernels are taken from the library's compile definitions).
function(vendor_audio_kernel_tests test_target)
  cmake_parse_arguments(A "" "LIBRARY" "" ${ARGN})
  vendor_test(${test_target}
    SOURCES
      ${VENDOR_AUDIO_KERNELS_DIR}/tests/fft_kernels_test.cc
      ${VENDOR_AUDIO_KERNELS_DIR}/tests/fir_kernels_test.cc
    LINKS ${A_LIBRARY} platform::log)
endfunction()
