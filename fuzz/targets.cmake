# The fuzz targets: each is <name>_fuzz.cpp with its seed corpus in
# corpus/<name>/. Shared by the libFuzzer build and the replay build.
set(tome_fuzz_targets decode_block codec_round_trip best_round_trip index_text)
if(EXISTS ${CMAKE_SOURCE_DIR}/expander/expand_container.h)
    list(APPEND tome_fuzz_targets expand_container)
endif()
# The random-access reader of the tome tool, checked against the expander.
list(APPEND tome_fuzz_targets help_file)
