# hidl_package(<target> PACKAGE <name@major.minor> [FILES <x.hal>...] [DEPENDS <package targets>...]
#              [OUTPUT_NAME <name>] [TEST_ONLY])
#
# Generates the HIDL C++ code of the package whose definition files (*.hal) lie in the current
# source folder and builds it as a shared library named after the package (installed to lib64;
# TEST_ONLY builds it for tests only). DEPENDS names the library targets of imported packages;
# their definition folders are passed to the generator and their libraries linked.
include_guard(GLOBAL)

set(IDLGEN_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "interface generator folder")
file(GLOB _idlgen_sources ${IDLGEN_DIR}/idlgen.py ${IDLGEN_DIR}/idlgen/*.py ${IDLGEN_DIR}/idlgen/backends/*.py)
set(IDLGEN_SOURCES "${_idlgen_sources}" CACHE INTERNAL "interface generator sources")

function(hidl_package target)
  cmake_parse_arguments(A "TEST_ONLY" "PACKAGE;OUTPUT_NAME" "FILES;DEPENDS" ${ARGN})
  if(NOT A_FILES)
    file(GLOB A_FILES RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.hal)
  endif()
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

  # What the generator writes: types.h/.cpp when the package has types, and per interface
  # I.h, BpHwN.h, BnHwN.h, BsN.h, IHwN.h and NAll.cpp.
  string(REGEX REPLACE "@.*" "" path "${A_PACKAGE}")
  string(REGEX REPLACE ".*@" "" version "${A_PACKAGE}")
  string(REPLACE "." "/" path "${path}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/idlgen-${target})
  set(gen_dir ${out}/${path}/${version})
  set(outputs)
  set(sources)
  foreach(f IN LISTS A_FILES)
    get_filename_component(stem ${f} NAME_WE)
    if(stem STREQUAL "types")
      list(APPEND outputs ${gen_dir}/types.h ${gen_dir}/types.cpp)
      list(APPEND sources ${gen_dir}/types.cpp)
    else()
      string(REGEX REPLACE "^I" "" short ${stem})
      list(APPEND outputs ${gen_dir}/${stem}.h ${gen_dir}/BpHw${short}.h ${gen_dir}/BnHw${short}.h
                          ${gen_dir}/Bs${short}.h ${gen_dir}/IHw${short}.h ${gen_dir}/${short}All.cpp)
      list(APPEND sources ${gen_dir}/${short}All.cpp)
    endif()
  endforeach()

  add_custom_command(
    OUTPUT ${outputs}
    COMMAND /usr/bin/python3 ${IDLGEN_DIR}/idlgen.py --backend hidl-cpp --package ${A_PACKAGE}
            --out ${out} ${include_args}
    DEPENDS ${def_files} ${IDLGEN_SOURCES}
    COMMENT "idlgen: ${A_PACKAGE}"
    VERBATIM)

  if(A_TEST_ONLY)
    add_library(${target} SHARED ${sources})
    target_link_libraries(${target} PUBLIC platform::hidl ${A_DEPENDS})
    target_include_directories(${target} PUBLIC ${out})
  else()
    vendor_shared_library(${target} OUTPUT_NAME ${A_OUTPUT_NAME} SOURCES ${sources}
      LINKS platform::hidl ${A_DEPENDS} INCLUDES ${out})
  endif()
endfunction()
