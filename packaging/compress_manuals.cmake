# Run by CPack between staging the files and making the packages: Debian
# ships manual pages compressed (gzip -9n, so the bytes do not depend on the
# time); `cmake --install` leaves them as they are.
file(GLOB_RECURSE tome_manuals "${CPACK_TEMPORARY_DIRECTORY}/*.1")
list(FILTER tome_manuals INCLUDE REGEX "/share/man/man1/[^/]*\\.1$")
foreach(page ${tome_manuals})
    execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "gzip ${page} failed")
    endif()
endforeach()
