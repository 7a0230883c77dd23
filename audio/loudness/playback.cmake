# The playback chain of libplenivox: predictive limiter, multiband engine, mode engines and the
# interface object, with their tests, fuzz target and benchmark.
target_sources(plenivox PRIVATE
  padrc/PADRC.cc
  padrc/padrc_kernels.cc
  padrc/ff_nnet.cc
  padrc/ff_nnet_weights.cc
  multiband/band_weights_data.cc)
target_include_directories(plenivox PUBLIC ${CMAKE_CURRENT_LIST_DIR})

vendor_test(plenivox_playback_test
  SOURCES
    tests/padrc_test.cc
  LINKS plenivox platform::log)
