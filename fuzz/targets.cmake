# The fuzz targets: each is <name>_fuzz.cpp with its seed corpus in
# corpus/<name>/. Shared by the libFuzzer build and the replay build.
set(tome_fuzz_targets decode_block codec_round_trip best_round_trip index_text expand_container)
# The random-access reader, checked against the expander.
list(APPEND tome_fuzz_targets help_file)
# The checksum trailer: lying trailers, flipped bits, the decoder alone.
list(APPEND tome_fuzz_targets checksum_trailer)
# The public calls of the library, with the heap limited.
list(APPEND tome_fuzz_targets library_api)
