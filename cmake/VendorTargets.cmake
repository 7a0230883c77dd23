# One-line declarations for deliverables, tests, fuzz targets and benchmarks.
#
# The build tree mirrors the device layout under ${VENDOR_STAGE_DIR} (bin/hw, lib64, etc, tee)
# so that tests and tools find deliverables where the device would have them; `cmake --install`
# copies the same layout to ${VENDOR_OUT_DIR}.

include(GoogleTest)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
if(VENDOR_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

set(VENDOR_STAGE_DIR "${CMAKE_BINARY_DIR}/vendor")
add_custom_target(fuzzers)

function(_vendor_place target subdir)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${VENDOR_STAGE_DIR}/${subdir}"
    RUNTIME_OUTPUT_DIRECTORY "${VENDOR_STAGE_DIR}/${subdir}")
endfunction()

# vendor_shared_library(<target> OUTPUT_NAME <name> SOURCES ... [LINKS ...] [INCLUDES ...])
# A shared library installed to lib64/ as lib<name>.so, or <name>.so when the name has no
# "lib" prefix (interface libraries are named after their package).
function(vendor_shared_library target)
  cmake_parse_arguments(A "" "OUTPUT_NAME" "SOURCES;LINKS;INCLUDES" ${ARGN})
  add_library(${target} SHARED ${A_SOURCES})
  if(A_OUTPUT_NAME)
    if(A_OUTPUT_NAME MATCHES "^lib")
      string(REGEX REPLACE "^lib" "" stem "${A_OUTPUT_NAME}")
      set_target_properties(${target} PROPERTIES OUTPUT_NAME "${stem}")
    else()
      set_target_properties(${target} PROPERTIES OUTPUT_NAME "${A_OUTPUT_NAME}" PREFIX "")
    endif()
  endif()
  target_link_libraries(${target} PUBLIC ${A_LINKS})
  target_include_directories(${target} PUBLIC ${A_INCLUDES})
  _vendor_place(${target} lib64)
  install(TARGETS ${target} LIBRARY DESTINATION lib64)
endfunction()

# vendor_executable(<target> OUTPUT_NAME <name> DEST <bin/hw|bin> SOURCES ... [LINKS ...])
function(vendor_executable target)
  cmake_parse_arguments(A "" "OUTPUT_NAME;DEST" "SOURCES;LINKS;INCLUDES" ${ARGN})
  if(NOT A_DEST)
    set(A_DEST bin)
  endif()
  add_executable(${target} ${A_SOURCES})
  if(A_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${A_OUTPUT_NAME}")
  endif()
  target_link_libraries(${target} PRIVATE ${A_LINKS})
  target_include_directories(${target} PRIVATE ${A_INCLUDES})
  _vendor_place(${target} ${A_DEST})
  install(TARGETS ${target} RUNTIME DESTINATION ${A_DEST})
endfunction()

# vendor_trusted_app(<target> UUID <uuid> SOURCES ... [LINKS ...])
# A trusted application: one shared object in tee/ named by its UUID, exporting nothing but
# what the source marks visible (its entry points and property block).
function(vendor_trusted_app target)
  cmake_parse_arguments(A "" "UUID" "SOURCES;LINKS;INCLUDES" ${ARGN})
  add_library(${target} MODULE ${A_SOURCES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${A_UUID}" PREFIX "" SUFFIX ".ta"
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PRIVATE ${A_LINKS})
  target_include_directories(${target} PRIVATE ${A_INCLUDES})
  _vendor_place(${target} tee)
  install(TARGETS ${target} LIBRARY DESTINATION tee)
endfunction()

# vendor_data(<dest-subdir> FILES ...): configuration and tuning files for etc/.
function(vendor_data dest)
  cmake_parse_arguments(A "" "" "FILES" ${ARGN})
  foreach(f IN LISTS A_FILES)
    get_filename_component(name ${f} NAME)
    configure_file(${f} "${VENDOR_STAGE_DIR}/${dest}/${name}" COPYONLY)
  endforeach()
  install(FILES ${A_FILES} DESTINATION ${dest})
endfunction()

# vendor_test(<target> SOURCES ... [LINKS ...] [INCLUDES ...] [MAIN])
# One GoogleTest binary; each test case becomes a CTest test so CTest can run them in parallel.
# Without MAIN the binary links gtest_main; with it the sources bring their own main(). Every
# test, fuzz target and benchmark links platform::temp_folder, the shared temporary folder.
function(vendor_test target)
  if(VENDOR_FUZZ OR NOT VENDOR_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "MAIN" "" "SOURCES;LINKS;INCLUDES" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  if(A_MAIN)
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock ${A_LINKS})
  else()
    target_link_libraries(${target} PRIVATE GTest::gtest_main GTest::gmock ${A_LINKS})
  endif()
  target_link_libraries(${target} PRIVATE platform::temp_folder)
  target_include_directories(${target} PRIVATE ${A_INCLUDES})
  target_compile_definitions(${target} PRIVATE
    VENDOR_STAGE_DIR="${VENDOR_STAGE_DIR}" VENDOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()

# vendor_fuzzer(<target> SOURCES ... [LINKS ...] [CORPUS <dir>])
# A target defining LLVMFuzzerTestOneInput. The fuzz preset links it with libFuzzer; other
# builds link a small driver that replays the committed corpus, registered as a CTest test, so
# every corpus file runs under the sanitizers in the ordinary test run too.
function(vendor_fuzzer target)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LINKS;INCLUDES" ${ARGN})
  if(NOT A_CORPUS)
    set(A_CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${target}")
  endif()
  if(VENDOR_FUZZ)
    add_executable(${target} ${A_SOURCES})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${target})
  elseif(VENDOR_TESTS)
    add_executable(${target} ${A_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/fuzz_replay_main.cc)
    add_test(NAME fuzz-replay.${target} COMMAND ${target} ${A_CORPUS})
  else()
    return()
  endif()
  target_link_libraries(${target} PRIVATE ${A_LINKS} platform::temp_folder)
  target_include_directories(${target} PRIVATE ${A_INCLUDES})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
  set_property(GLOBAL APPEND PROPERTY VENDOR_FUZZ_TARGETS "${target} ${A_CORPUS}")
endfunction()

# vendor_benchmark(<target> SOURCES ... [LINKS ...]): built by the release preset only.
function(vendor_benchmark target)
  if(NOT VENDOR_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LINKS;INCLUDES" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE benchmark::benchmark ${A_LINKS} platform::temp_folder)
  target_include_directories(${target} PRIVATE ${A_INCLUDES})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endfunction()

# Called once at the end of the top-level list: the fuzz targets and their corpora, for
# scripts/test to run.
function(vendor_write_fuzz_list)
  get_property(entries GLOBAL PROPERTY VENDOR_FUZZ_TARGETS)
  list(JOIN entries "\n" text)
  file(WRITE "${CMAKE_BINARY_DIR}/fuzz-targets.txt" "${text}\n")
endfunction()
