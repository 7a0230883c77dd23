# The playback chain's fuzz target and benchmark (its sources and tests are picked up with the
# other blocks' folders).
