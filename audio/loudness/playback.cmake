# The playback chain's fuzz target and benchmark (its sources and tests are picked up with the
# other blocks' folders).

# The tuning file lives under the device's /vendor and /data paths.
target_link_libraries(plenivox PRIVATE platform::paths)

vendor_fuzzer(plenivox_tuning_fuzz
  SOURCES fuzz/tuning_file_fuzz.cc
  LINKS plenivox)

vendor_benchmark(plenivox_playback_bench
  SOURCES bench/playback_bench.cc
  LINKS plenivox)
if(TARGET plenivox_playback_bench)
  target_compile_definitions(plenivox_playback_bench PRIVATE
    PLENIVOX_TUNING_FIXTURE="${CMAKE_CURRENT_LIST_DIR}/tests/data/PlenivoxParam.txt")
endif()
