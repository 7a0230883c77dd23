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
include(${CMAKE_CURRENT_LIST_DIR}/IdlgenPackage.cmake)

file(GLOB _idlgen_sources ${IDLGEN_DIR}/idlgen.py ${IDLGEN_DIR}/idlgen/*.py
     ${IDLGEN_DIR}/idlgen/backends/*.py ${IDLGEN_DIR}/templates/hidl-cpp/*.j2)
set(IDLGEN_SOURCES "${_idlgen_sources}" CACHE INTERNAL "interface generator sources and templates")

function(hidl_package target)
  cmake_parse_arguments(A "TEST_ONLY;HOST;VIRTUAL_IBASE" "PACKAGE;OUTPUT_NAME" "DEPENDS" ${ARGN})
  if(NOT A_OUTPUT_NAME)
    set(A_OUTPUT_NAME ${A_PACKAGE})
  endif()
  set(args)
  if(A_VIRTUAL_IBASE)
    set(args --virtual-ibase)
  endif()
  idlgen_package(${target} PACKAGE ${A_PACKAGE} BACKEND hidl-cpp ARGS ${args}
    OUTPUT_NAME ${A_OUTPUT_NAME} RUNTIME platform::hidl DEPENDS ${A_DEPENDS}
    DEFINITIONS *.hal hashes GENERATOR_SOURCES ${IDLGEN_SOURCES}
    COMMENT "idlgen: ${A_PACKAGE}" TEST_ONLY ${A_TEST_ONLY} HOST ${A_HOST} TEST_ONLY_KEEPS_NAME)
endfunction()
