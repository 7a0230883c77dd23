# aidl_package(<target> PACKAGE <name> [DEPENDS <package targets>...] [OUTPUT_NAME <name>]
#              [TEST_ONLY | HOST] [BACKEND cpp|ndk] [FLAGS <word>])
#
# HOST builds one of the platform's own type packages (on the device in the system image):
# installed beside the other host libraries.
#
# BACKEND ndk generates the NDK code instead (headers <aidl/...>, library <package>-V<version>-ndk
# on platform::binder_ndk); FLAGS is the flags word every transaction of that library carries.
#
# Generates the binder-native (aidl-cpp) C++ code of the stable-AIDL package whose definition
# files (*.aidl, at any depth) and api_version file lie in the current source folder, and builds
# it as a shared library named <package>-V<version>-cpp (installed to lib64; TEST_ONLY builds it
# for tests only). DEPENDS names the library targets of imported packages; their definition
# folders are passed to the generator and their libraries linked.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/IdlgenPackage.cmake)

file(GLOB _aidlgen_sources ${IDLGEN_DIR}/idlgen.py ${IDLGEN_DIR}/idlgen/*.py
     ${IDLGEN_DIR}/idlgen/backends/*.py ${IDLGEN_DIR}/templates/aidl-cpp/*.j2
     ${IDLGEN_DIR}/templates/aidl-ndk/*.j2)
set(AIDLGEN_SOURCES "${_aidlgen_sources}" CACHE INTERNAL "aidl generator sources and templates")

function(aidl_package target)
  cmake_parse_arguments(A "TEST_ONLY;HOST" "PACKAGE;OUTPUT_NAME;BACKEND;FLAGS" "DEPENDS" ${ARGN})
  if(NOT A_BACKEND)
    set(A_BACKEND cpp)
  endif()
  if(NOT A_BACKEND MATCHES "^(cpp|ndk)$")
    message(FATAL_ERROR "idlgen: ${A_PACKAGE}: BACKEND is cpp or ndk, not ${A_BACKEND}")
  endif()
  set(runtime platform::binder)
  set(flag_args)
  if(A_BACKEND STREQUAL "ndk")
    set(runtime platform::binder_ndk)
    if(A_FLAGS)
      set(flag_args --flags ${A_FLAGS})
    endif()
  elseif(A_FLAGS)
    message(FATAL_ERROR "idlgen: ${A_PACKAGE}: FLAGS is a setting of the ndk backend")
  endif()
  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  file(STRINGS ${folder}/api_version version_line REGEX "^version +[0-9]+")
  if(NOT version_line)
    message(FATAL_ERROR "idlgen: ${A_PACKAGE}: no 'version N' line in ${folder}/api_version")
  endif()
  string(REGEX REPLACE "^version +([0-9]+).*" "\\1" version "${version_line}")
  if(NOT A_OUTPUT_NAME)
    set(A_OUTPUT_NAME ${A_PACKAGE}-V${version}-${A_BACKEND})
  endif()
  idlgen_package(${target} PACKAGE ${A_PACKAGE} BACKEND aidl-${A_BACKEND} ARGS ${flag_args}
    OUTPUT_NAME ${A_OUTPUT_NAME} RUNTIME ${runtime} DEPENDS ${A_DEPENDS}
    DEFINITIONS *.aidl RECURSE FILES api_version GENERATOR_SOURCES ${AIDLGEN_SOURCES}
    COMMENT "idlgen: ${A_PACKAGE} (aidl-${A_BACKEND})" TEST_ONLY ${A_TEST_ONLY} HOST ${A_HOST})
endfunction()
