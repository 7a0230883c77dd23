# Build types, warnings and sanitizers applied to every target of the tree.

option(VENDOR_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VENDOR_FUZZ "Build fuzz targets with libFuzzer (clang only)" OFF)
option(VENDOR_WERROR "Treat warnings as errors" OFF)
option(VENDOR_BENCHMARKS "Build the benchmarks" OFF)
option(VENDOR_TESTS "Build the tests" ON)
set(VENDOR_OUT_DIR "${CMAKE_SOURCE_DIR}/out/vendor" CACHE PATH "Install root in the device layout")
# Installs go to the device layout unless the caller chose a prefix of its own.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "${VENDOR_OUT_DIR}" CACHE PATH "Install prefix" FORCE)
endif()

# Debug information: full by default. The test presets ask for line tables only (-g1): a
# sanitizer report still names every frame's function, file and line, and the test code's
# full variable and type information made the build about twice as slow.
set(VENDOR_DEBUG_INFO "-g" CACHE STRING "Debug information option of every build type (-g, -g1, ...)")
# "RelWithAsserts": optimised like a release, but assert() stays live.
set(CMAKE_C_FLAGS_RELWITHASSERTS "-O2 ${VENDOR_DEBUG_INFO}")
set(CMAKE_CXX_FLAGS_RELWITHASSERTS "-O2 ${VENDOR_DEBUG_INFO}")
# "Asan": the test build.
set(CMAKE_C_FLAGS_ASAN "-O1 ${VENDOR_DEBUG_INFO} -fno-omit-frame-pointer")
set(CMAKE_CXX_FLAGS_ASAN "-O1 ${VENDOR_DEBUG_INFO} -fno-omit-frame-pointer")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_RELWITHASSERTS "")
  set(CMAKE_${kind}_LINKER_FLAGS_ASAN "")
endforeach()

add_compile_options(
  -Wall -Wextra -Wformat=2 -Wimplicit-fallthrough -Wvla
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
)
if(VENDOR_WERROR)
  add_compile_options(-Werror)
endif()
if(VENDOR_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC's flow analysis reports these falsely under -O1 with sanitizer instrumentation;
  # the sanitizers check the real accesses at run time.
  add_compile_options(-Wno-maybe-uninitialized -Wno-stringop-overflow -Wno-array-bounds)
endif()

# Fuzz builds: every library a fuzz target reaches carries the coverage instrumentation that
# guides the fuzzer, not only the target's own file.
if(VENDOR_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(VENDOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# A shared library must name every library it needs, as on the device. (clang leaves the
# sanitizer runtime out of shared objects, so the check is off in its sanitizer builds.)
if(NOT (VENDOR_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>:-Wl,--no-undefined>)
endif()

# Installed binaries find the vendor libraries beside them and the host platform stand-ins in
# out/host/lib64, wherever out/ lies: executables in bin/hw, libraries in lib64, TAs in tee.
set(CMAKE_INSTALL_RPATH
  "$ORIGIN;$ORIGIN/../lib64;$ORIGIN/../../lib64;$ORIGIN/../host/lib64;$ORIGIN/../../host/lib64;$ORIGIN/../../../host/lib64")
set(VENDOR_HOST_LIB_DIR "${VENDOR_OUT_DIR}/../host/lib64")
