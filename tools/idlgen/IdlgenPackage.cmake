# idlgen_package(<target> PACKAGE <name> BACKEND <backend> OUTPUT_NAME <name> RUNTIME <library>
#                DEFINITIONS <patterns>... [RECURSE] [FILES <names>...] GENERATOR_SOURCES <files>...
#                [ARGS <generator arguments>...] [DEPENDS <package targets>...] [COMMENT <text>]
#                TEST_ONLY <bool> HOST <bool> [TEST_ONLY_KEEPS_NAME])
#
# The steps hidl_package() and aidl_package() share. Runs the generator's <backend> over the
# package whose definition folder is the current source folder and builds what it writes as a
# shared library on <library>. A definition folder's files are those that match <patterns>
# (at any depth with RECURSE) and the <names> it always has; DEPENDS names the library targets
# of imported packages, whose definition folders are passed to the generator and whose
# libraries are linked. A TEST_ONLY library is built for tests only, a HOST one installed beside
# the other host libraries, any other one as a vendor library. OUTPUT_NAME names the library
# file (without a prefix), except for a TEST_ONLY one with TEST_ONLY_KEEPS_NAME, which keeps
# the target's name. <files> are the generator's own sources and templates, on which
# everything it writes depends.
include_guard(GLOBAL)

set(IDLGEN_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "interface generator folder")

function(idlgen_package target)
  cmake_parse_arguments(A "RECURSE;TEST_ONLY_KEEPS_NAME"
                        "PACKAGE;BACKEND;OUTPUT_NAME;RUNTIME;COMMENT;TEST_ONLY;HOST"
                        "DEFINITIONS;FILES;GENERATOR_SOURCES;ARGS;DEPENDS" ${ARGN})

  # Definition folders of this package and of everything it imports, transitively.
  set(dirs "${A_PACKAGE}=${CMAKE_CURRENT_SOURCE_DIR}")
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
    string(REGEX REPLACE "^[^=]*=" "" folder "${d}")
    list(TRANSFORM A_DEFINITIONS PREPEND "${folder}/" OUTPUT_VARIABLE patterns)
    if(A_RECURSE)
      file(GLOB_RECURSE found ${patterns})
    else()
      file(GLOB found ${patterns})
    endif()
    list(TRANSFORM A_FILES PREPEND "${folder}/" OUTPUT_VARIABLE named)
    list(APPEND def_files ${found} ${named})
  endforeach()

  # What the generator writes, as it reports it; the list is read again when a definition
  # file changes, since a new type or interface adds files.
  set(out ${CMAKE_CURRENT_BINARY_DIR}/idlgen-${target})
  set(generate /usr/bin/python3 ${IDLGEN_DIR}/idlgen.py --backend ${A_BACKEND} --package ${A_PACKAGE}
      --out ${out} ${include_args} ${A_ARGS})
  execute_process(COMMAND ${generate} --list-outputs OUTPUT_VARIABLE listed ERROR_VARIABLE problem
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "idlgen: ${A_PACKAGE}: ${problem}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def_files} ${A_GENERATOR_SOURCES})
  string(STRIP "${listed}" listed)
  string(REPLACE "\n" ";" outputs "${listed}")
  set(sources ${outputs})
  list(FILTER sources INCLUDE REGEX "\\.cpp$")

  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${generate}
    DEPENDS ${def_files} ${A_GENERATOR_SOURCES}
    COMMENT "${A_COMMENT}"
    VERBATIM)

  if(A_TEST_ONLY OR A_HOST)
    add_library(${target} SHARED ${sources})
    if(A_HOST OR NOT A_TEST_ONLY_KEEPS_NAME)
      set_target_properties(${target} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME} PREFIX "")
    endif()
    target_link_libraries(${target} PUBLIC ${A_RUNTIME} ${A_DEPENDS})
    target_include_directories(${target} PUBLIC ${out})
    if(A_HOST)
      install(TARGETS ${target} LIBRARY DESTINATION ${VENDOR_HOST_LIB_DIR})
    endif()
  else()
    vendor_shared_library(${target} OUTPUT_NAME ${A_OUTPUT_NAME} SOURCES ${sources}
      LINKS ${A_RUNTIME} ${A_DEPENDS} INCLUDES ${out})
  endif()
endfunction()
