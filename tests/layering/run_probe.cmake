# Builds one layer probe and compares the outcome with what it should be:
# "builds", or "fails" because HEADER cannot be found from that target.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(EXPECTED STREQUAL "builds")
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${TARGET} should build and does not:\n${output}")
    endif()
elseif(result EQUAL 0)
    message(FATAL_ERROR "${TARGET} builds, but ${HEADER} should be out of its reach")
else()
    string(FIND "${output}" "${HEADER}: No such file or directory" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${TARGET} fails for another reason than ${HEADER} out of reach:\n${output}")
    endif()
endif()
