# Debian packages from one build (cpack -G DEB in the build directory):
#   quell               the programs, their manual pages and bash completions
#   libquell<SOVERSION> the shared library
#   libquell-dev        the header, the static library, the CMake package
#                       and quell.pc (with the link to the shared library)
# The programs are linked against the static library, as in every other
# build: they use the library's internal interfaces, which the shared
# library's SONAME promises nothing about.
if(BUILD_SHARED_LIBS)
  message(FATAL_ERROR "QUELL_PACKAGE builds the shared library beside the static one: leave BUILD_SHARED_LIBS off")
endif()
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "QUELL_PACKAGE installs into /usr: configure with -DCMAKE_INSTALL_PREFIX=/usr")
endif()
find_program(QUELL_GZIP gzip REQUIRED)

# The shared library: the static library's sources, compiled again as
# position-independent code with the same include directories, definitions,
# options and link libraries (read from the static target, so a dependency
# added there reaches both).
add_library(quell_shared SHARED ${QUELL_LIB_SOURCES})
get_target_property(QUELL_SOVERSION quell SOVERSION)
set_target_properties(quell_shared PROPERTIES
  OUTPUT_NAME quell
  VERSION ${PROJECT_VERSION}
  SOVERSION ${QUELL_SOVERSION})
target_include_directories(quell_shared PRIVATE $<TARGET_PROPERTY:quell,INCLUDE_DIRECTORIES>)
target_compile_definitions(quell_shared PRIVATE $<TARGET_PROPERTY:quell,COMPILE_DEFINITIONS>)
target_compile_options(quell_shared PRIVATE $<TARGET_PROPERTY:quell,COMPILE_OPTIONS>)
target_link_libraries(quell_shared PRIVATE $<TARGET_PROPERTY:quell,LINK_LIBRARIES>)

# Manual pages and changelogs go into the packages compressed, as Debian
# has them (gzip -n: no name or time stamp inside, so builds repeat).
set(QUELL_DEB_DIR ${PROJECT_BINARY_DIR}/debian)
set(QUELL_DEB_RELEASE 1)
string(TIMESTAMP QUELL_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(QUELL_DEB_MAINTAINER "quell developers <maintainers@users.noreply.c-seed-f53d1fe2.example>" CACHE STRING
    "Maintainer field of the Debian packages")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${QUELL_DEB_DIR}/changelog @ONLY)
# Each file and its compressed name: Debian calls the changelog of a
# packaging changelog.Debian.gz.
set(QUELL_DEB_COMPRESSED)
foreach(pair "${PROJECT_SOURCE_DIR}/docs/quellin.1=quellin.1.gz"
             "${PROJECT_SOURCE_DIR}/docs/quellout.1=quellout.1.gz"
             "${QUELL_DEB_DIR}/changelog=changelog.Debian.gz")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 name)
  add_custom_command(OUTPUT ${QUELL_DEB_DIR}/${name}
    COMMAND ${QUELL_GZIP} -9n -c ${from} > ${QUELL_DEB_DIR}/${name}
    DEPENDS ${from}
    COMMENT "Compressing ${name}")
  list(APPEND QUELL_DEB_COMPRESSED ${QUELL_DEB_DIR}/${name})
endforeach()
add_custom_target(quell_package_files ALL DEPENDS ${QUELL_DEB_COMPRESSED})

# Install rules and CPack settings; called after the other install rules.
macro(quell_package_install)
  set(QUELL_DEB_PROGRAMS quell)
  set(QUELL_DEB_LIBRARY libquell${QUELL_SOVERSION})
  set(QUELL_DEB_DEVELOPMENT libquell-dev)
  install(FILES ${QUELL_DEB_DIR}/quellin.1.gz ${QUELL_DEB_DIR}/quellout.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
  install(TARGETS quell_shared
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development)
  foreach(component programs library development)
    string(TOUPPER ${component} upper)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${QUELL_DEB_DIR}/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QUELL_DEB_${upper}} COMPONENT ${component})
  endforeach()

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME quell)
  set(CPACK_PACKAGE_VENDOR "quell developers")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL programs library development)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUELL_DEB_RELEASE})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUELL_DEB_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME ${QUELL_DEB_PROGRAMS})
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION mail)
  set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "find and decode the files encoded in mail and news
quellin reads mail folders, Maildirs, news spools and any text, finds the
files encoded inside (uuencode, xxencode, Base64, BinHex, quoted-printable,
yEnc and MIME bodies), joins multi-part postings and writes the files.
quellout encodes files in uuencode, xxencode, Base64 or yEnc, whole or
split into parts, and attaches files to a message as MIME parts.")
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${QUELL_DEB_LIBRARY})
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
  # ldconfig runs through dpkg's trigger once per installation.
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
  set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "codec library for files encoded in mail and news
libquell finds, joins and decodes uuencoded, xxencoded, Base64, BinHex,
yEnc and MIME encoded files in mail and news, and encodes files.
.
This package holds the shared library.")
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${QUELL_DEB_DEVELOPMENT})
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "codec library for files encoded in mail and news - development files
libquell finds, joins and decodes uuencoded, xxencoded, Base64, BinHex,
yEnc and MIME encoded files in mail and news, and encodes files.
.
This package holds the C header, the static library, the CMake package
(find_package(quell)) and the pkg-config file quell.pc.")
  include(CPack)
  cpack_add_component(programs)
  cpack_add_component(library)
  cpack_add_component(development DEPENDS library)
endmacro()
