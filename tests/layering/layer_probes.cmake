# The layering as the build enforces it: a probe file that includes one
# header is compiled with the include path and links of one target. A probe
# marked "fails" must not build, and for the reason that the header is out of
# reach; each target also has a probe of a header it may use, which must
# build, so that a failure is never the probe's own fault.
#
#   probe          target whose place the probe takes   header                  expected
set(tome_layer_probes
    "tool_phase     tome_tool      \"phases/indexing.h\"       fails"
    "tool_reader    tome_tool      \"reader/help_file.h\"      fails"
    "tool_format    tome_tool      \"format/help_format.h\"    fails"
    "tool_codec     tome_tool      \"codec/codec.h\"           fails"
    "tool_io        tome_tool      \"io/descriptor_io.h\"      fails"
    "tool_public    tome_tool      <tome/tome.h>               builds"
    "viewer_phase   tome_viewer    \"phases/copy_text.h\"      fails"
    "tomepk_reader  tomepk_phases  \"reader/help_file.h\"      fails"
    "tomepk_api     tomepk_phases  <tome/tome.h>               fails"
    "tomepk_phase   tomepk_phases  \"phases/indexing.h\"       builds"
    "tomeun_reader  tomeun_phases  \"reader/help_check.h\"     fails"
    "tomeun_phase   tomeun_phases  \"phases/expand_container.h\" builds"
    "status_codec   tome_status    \"codec/codec.h\"           fails"
    "status_public  tome_status    <tome/tome.h>               fails"
    "status_own     tome_status    <tome/status.h>             builds"
    "codec_format   tome_codec     \"format/help_format.h\"    fails"
    "codec_status   tome_codec     <tome/status.h>             fails"
    "codec_own      tome_codec     \"codec/codec.h\"           builds"
    "codec_limits   tome_codec     <tome/format_limits.h>      builds"
    "codec_threads  tome_codec     <tome/thread_pool.h>        fails"
    "format_io      tome_format    \"io/buffered_file.h\"      fails"
    "format_public  tome_format    <tome/tome.h>               fails"
    "format_status  tome_format    <tome/status.h>             builds"
    "io_format      tome_io        \"format/help_format.h\"    fails"
    "phases_reader  tome_phases    \"reader/help_file.h\"      fails"
    "phases_format  tome_phases    \"format/container_format.h\" builds"
    "reader_phases  tome_reader    \"phases/indexing.h\"       fails"
    "reader_io      tome_reader    \"io/descriptor_io.h\"     builds"
    "reader_threads tome_reader    <tome/thread_pool.h>        builds"
    "user_reader    tome_shared    \"reader/help_file.h\"      fails"
    "user_static    tome_static    \"phases/indexing.h\"       fails"
    "user_public    tome_shared    <tome/tome.h>               builds"
)

set(tome_probe_dir ${CMAKE_CURRENT_BINARY_DIR}/layer-probes)
foreach(line ${tome_layer_probes})
    separate_arguments(fields UNIX_COMMAND "${line}")
    list(GET fields 0 probe)
    list(GET fields 1 target)
    list(GET fields 2 header)
    list(GET fields 3 expected)
    if(NOT header MATCHES "^<")
        set(header "\"${header}\"")
    endif()
    file(WRITE ${tome_probe_dir}/${probe}.cpp "// Probe: ${target} includes ${header}\n#include ${header}\n")
    add_library(layer_probe_${probe} OBJECT EXCLUDE_FROM_ALL ${tome_probe_dir}/${probe}.cpp)
    target_link_libraries(layer_probe_${probe} PRIVATE ${target})
    string(REGEX REPLACE "^[<\"](.*)[>\"]$" "\\1" bare ${header})
    add_test(NAME layering_${probe}
             COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DTARGET=layer_probe_${probe}
                     -DHEADER=${bare} -DEXPECTED=${expected} -P ${CMAKE_CURRENT_LIST_DIR}/run_probe.cmake)
    # The probes share the build tree: one at a time.
    set_tests_properties(layering_${probe} PROPERTIES RESOURCE_LOCK tome_build_tree TIMEOUT 600)
endforeach()
