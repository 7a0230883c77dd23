# hidl_package(<target> PACKAGE <name@major.minor> [DEPENDS <package targets>...]
#              [OUTPUT_NAME <name>] [TEST_ONLY | HOST] [VIRTUAL_IBASE])
#
# Generates the HIDL C++ code of the package whose definition files (*.hal) lie in the current
# source folder and builds it as a shared library named after the package (installed to lib64;
# TEST_ONLY builds it for tests only; HOST builds a package the device has outside the vendor
# tree, one of the platform's own type packages or an outside interface package that vendor
# libraries link by name: installed beside the other host libraries, in out/host/lib64). DEPENDS names the library targets of imported packages;
# their definition folders are passed to the generator and their libraries linked. VIRTUAL_IBASE
# makes IBase a virtual base of the package's interface classes (give it to every package whose
# interfaces derive from such a package's).
include_guard(GLOBAL)

set(IDLGEN_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "interface generator folder")
file(GLOB _idlgen_sources ${IDLGEN_DIR}/idlgen.py ${IDLGEN_DIR}/idlgen/*.py
     ${IDLGEN_DIR}/idlgen/backends/*.py ${IDLGEN_DIR}/templates/hidl-cpp/*.j2)
set(IDLGEN_SOURCES "${_idlgen_sources}" CACHE INTERNAL "interface generator sources and templates")

function(hidl_package target)
  cmake_parse_arguments(A "TEST_ONLY;HOST;VIRTUAL_IBASE" "PACKAGE;OUTPUT_NAME" "DEPENDS" ${ARGN})
  if(NOT A_OUTPUT_NAME)
    set(A_OUTPUT_NAME ${A_PACKAGE})
  endif()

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
    file(GLOB hal ${folder}/*.hal ${folder}/hashes)
    list(APPEND def_files ${hal})
  endforeach()

  # What the generator writes, as it reports it; the list is read again when a definition
  # file changes, since a new interface adds files.
  set(out ${CMAKE_CURRENT_BINARY_DIR}/idlgen-${target})
  set(generate /usr/bin/python3 ${IDLGEN_DIR}/idlgen.py --backend hidl-cpp --package ${A_PACKAGE}
      --out ${out} ${include_args})
  if(A_VIRTUAL_IBASE)
    list(APPEND generate --virtual-ibase)
  endif()
  execute_process(COMMAND ${generate} --list-outputs OUTPUT_VARIABLE listed ERROR_VARIABLE problem
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "idlgen: ${A_PACKAGE}: ${problem}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def_files} ${IDLGEN_SOURCES})
  string(STRIP "${listed}" listed)
  string(REPLACE "\n" ";" outputs "${listed}")
  set(sources ${outputs})
  list(FILTER sources INCLUDE REGEX "\\.cpp$")

  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${generate}
    DEPENDS ${def_files} ${IDLGEN_SOURCES}
    COMMENT "idlgen: ${A_PACKAGE}"
    VERBATIM)

  if(A_TEST_ONLY OR A_HOST)
    add_library(${target} SHARED ${sources})
    target_link_libraries(${target} PUBLIC platform::hidl ${A_DEPENDS})
    target_include_directories(${target} PUBLIC ${out})
    if(A_HOST)
      set_target_properties(${target} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME} PREFIX "")
      install(TARGETS ${target} LIBRARY DESTINATION ${VENDOR_HOST_LIB_DIR})
    endif()
  else()
    vendor_shared_library(${target} OUTPUT_NAME ${A_OUTPUT_NAME} SOURCES ${sources}
      LINKS platform::hidl ${A_DEPENDS} INCLUDES ${out})
  endif()
endfunction()
