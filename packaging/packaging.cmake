# Debian packages made by CPack from the install rules (cpack -G DEB in a
# build configured with -DCMAKE_INSTALL_PREFIX=/usr), one per component:
#   tome          programs: TOMEPK, TOMEUN, tome, their manual pages, tome's bash completion
#   libtome1      runtime: libtome.so.1
#   libtome-dev   development: headers, libtome.a, libtome.so, the CMake package, tome.pc
#   python3-tome  python: the Python package tome
# Dependencies on the system's libraries come from dpkg-shlibdeps; libtome1
# carries a shlibs file so that others can depend on it in turn.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tome)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tome maintainers <maintainers@users.noreply.c-seed-ee9760cf.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compact indexed help files")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs runtime development)
if(TARGET tome_python)
    list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/compress_manuals.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libtome.so.1 of this very build, for the packages that link it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/api)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tome.example.org/")

set(tome_deb_version "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME tome)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION "compact indexed help files: TOMEPK, TOMEUN and tome
TOMEPK packs a plain help text into one compressed, indexed help file;
TOMEUN expands it back. tome lists, shows, searches, checks, packs and
unpacks such files chapter by chapter, and views them full screen.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtome1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# dpkg runs ldconfig once the library is unpacked.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/libtome1/triggers)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "library for compact indexed help files
Reads, checks, packs and unpacks compressed help files, one chapter at a
time, with the bytes of TOMEPK and TOMEUN. C++ and C interfaces.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtome-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libtome1 (= ${tome_deb_version})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "library for compact indexed help files - development files
The headers <tome/tome.h>, <tome/text.h> and <tome/tome_c.h>, the static
library libtome.a, the CMake package (find_package(tome)) and tome.pc.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tome)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "libtome1 (= ${tome_deb_version}), ${TOME_PYTHON_DEPENDS}")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python module for compact indexed help files
The package tome: tome.open, chapters, read, search, check, pack and
unpack, on the library libtome1.")

# Every package has its copyright file and its changelog in
# /usr/share/doc/<package>, as Debian's policy asks.
set(tome_doc_build ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${tome_doc_build})
string(TIMESTAMP tome_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(component ${CPACK_COMPONENTS_ALL})
    string(TOUPPER ${component} upper)
    set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    file(WRITE ${tome_doc_build}/${package}.changelog
"${package} (${tome_deb_version}) unstable; urgency=medium

  * Packaged by CPack from the project's build.

 -- ${CPACK_PACKAGE_CONTACT}  ${tome_changelog_date}
")
    execute_process(COMMAND gzip -9nf ${tome_doc_build}/${package}.changelog)
    file(MAKE_DIRECTORY ${tome_doc_build}/${package})
    file(RENAME ${tome_doc_build}/${package}.changelog.gz ${tome_doc_build}/${package}/changelog.gz)
    install(FILES ${tome_doc_build}/${package}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

include(CPack)
