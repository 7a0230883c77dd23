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

set(AIDLGEN_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "interface generator folder")
file(GLOB _aidlgen_sources ${AIDLGEN_DIR}/idlgen.py ${AIDLGEN_DIR}/idlgen/*.py
     ${AIDLGEN_DIR}/idlgen/backends/*.py ${AIDLGEN_DIR}/templates/aidl-cpp/*.j2
     ${AIDLGEN_DIR}/templates/aidl-ndk/*.j2)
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

  # Definition folders of this package and of everything it imports, transitively.
  set(dirs "${A_PACKAGE}=${folder}")
  foreach(dep IN LISTS A_DEPENDS)
    get_property(dep_dirs GLOBAL PROPERTY IDLGEN_DIRS_${dep})
    list(APPEND dirs ${dep_dirs})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set_property(GLOBAL PROPERTY IDLGEN_DIRS_${target} "${dirs}")
  set(include_args)
  set(def_files)
  foreach(d IN LISTS dirs)
    list(APPEND include_args -I ${d})
    string(REGEX REPLACE "^[^=]*=" "" dir "${d}")
    file(GLOB_RECURSE aidl ${dir}/*.aidl)
    list(APPEND def_files ${aidl} ${dir}/api_version)
  endforeach()

  # What the generator writes, as it reports it; read again when a definition file changes.
  set(out ${CMAKE_CURRENT_BINARY_DIR}/idlgen-${target})
  set(generate /usr/bin/python3 ${AIDLGEN_DIR}/idlgen.py --backend aidl-${A_BACKEND} --package ${A_PACKAGE}
      --out ${out} ${include_args} ${flag_args})
  execute_process(COMMAND ${generate} --list-outputs OUTPUT_VARIABLE listed ERROR_VARIABLE problem
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "idlgen: ${A_PACKAGE}: ${problem}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def_files} ${AIDLGEN_SOURCES})
  string(STRIP "${listed}" listed)
  string(REPLACE "\n" ";" outputs "${listed}")
  set(sources ${outputs})
  list(FILTER sources INCLUDE REGEX "\\.cpp$")

  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${generate}
    DEPENDS ${def_files} ${AIDLGEN_SOURCES}
    COMMENT "idlgen: ${A_PACKAGE} (aidl-${A_BACKEND})"
    VERBATIM)

  if(A_TEST_ONLY OR A_HOST)
    add_library(${target} SHARED ${sources})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME} PREFIX "")
    target_link_libraries(${target} PUBLIC ${runtime} ${A_DEPENDS})
    target_include_directories(${target} PUBLIC ${out})
    if(A_HOST)
      install(TARGETS ${target} LIBRARY DESTINATION ${VENDOR_HOST_LIB_DIR})
    endif()
  else()
    vendor_shared_library(${target} OUTPUT_NAME ${A_OUTPUT_NAME} SOURCES ${sources}
      LINKS ${runtime} ${A_DEPENDS} INCLUDES ${out})
  endif()
endfunction()
