# Included by tests/CMakeLists.txt, so the ordinary build (gcc, no libFuzzer)
# runs these too:
#  - every fuzz target with replay_main.cpp instead of libFuzzer, registered
#    with CTest to replay the target's seed corpus (fuzz/corpus/<target>/);
#  - TOMEPK and TOMEUN linked once more with a shim around write(), for the
#    write-failure sweep of fault_sweep_test. Only the test build has them;
#    the programs that ship stay as they are.
set(tome_fuzz_dir ${CMAKE_SOURCE_DIR}/fuzz)
include(${tome_fuzz_dir}/targets.cmake)

add_library(tome_fuzz_replay_support STATIC ${tome_fuzz_dir}/scratch_dir.cpp ${tome_fuzz_dir}/line_model.cpp ${tome_fuzz_dir}/reference_decoder.cpp ${tome_fuzz_dir}/round_trip_check.cpp
    ${tome_fuzz_dir}/text_copy_check.cpp
    ${tome_fuzz_dir}/replay_main.cpp)
target_link_libraries(tome_fuzz_replay_support PUBLIC tomepk_phases tomeun_phases tome_reader)
target_include_directories(tome_fuzz_replay_support PUBLIC ${CMAKE_SOURCE_DIR})  # test code sees every layer
foreach(target ${tome_fuzz_targets})
    add_executable(fuzz_replay_${target} ${tome_fuzz_dir}/${target}_fuzz.cpp)
    target_link_libraries(fuzz_replay_${target} PRIVATE tome_fuzz_replay_support)
    if(target STREQUAL help_file)
        target_link_libraries(fuzz_replay_${target} PRIVATE tome_tool)  # tome's chapter lookup
    endif()
    if(target STREQUAL checksum_trailer OR target STREQUAL library_api)
        target_link_libraries(fuzz_replay_${target} PRIVATE tome_lib)  # packs and reads through the library
    endif()
    add_test(NAME fuzz_replay_${target} COMMAND fuzz_replay_${target} ${tome_fuzz_dir}/corpus/${target})
    set_tests_properties(fuzz_replay_${target} PROPERTIES TIMEOUT 300)
endforeach()

foreach(program TOMEPK TOMEUN)
    if(program STREQUAL TOMEPK)
        set(main ${CMAKE_SOURCE_DIR}/indexer/tomepk_main.cpp)
        set(library tomepk_phases)
    else()
        set(main ${CMAKE_SOURCE_DIR}/expander/tomeun_main.cpp)
        set(library tomeun_phases)
    endif()
    add_executable(${program}_WRITEFAULT ${main} ${CMAKE_CURRENT_SOURCE_DIR}/fault_sweep_write_shim.cpp)
    target_link_libraries(${program}_WRITEFAULT PRIVATE ${library})
    target_link_options(${program}_WRITEFAULT PRIVATE -Wl,--wrap=write)
endforeach()
if(TARGET fault_sweep_test)
    add_dependencies(fault_sweep_test TOMEPK_WRITEFAULT TOMEUN_WRITEFAULT)
    target_compile_definitions(fault_sweep_test PRIVATE
        TOMEPK_WRITEFAULT_PATH="$<TARGET_FILE:TOMEPK_WRITEFAULT>"
        TOMEUN_WRITEFAULT_PATH="$<TARGET_FILE:TOMEUN_WRITEFAULT>")
endif()
