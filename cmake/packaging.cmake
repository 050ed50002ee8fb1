if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_zip.cmake)
  return()
endif()

# A Debian package of the program and its manual page: cd build/release && cpack -G DEB
# makes vorlenka_<version>_<architecture>.deb there.
set(VORLENKA_PACKAGE_MAINTAINER
  "VORLENKA maintainers <maintainers@users.noreply.c-seed-9be84dd5.example>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorlenka)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VORLENKA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "wrap a file as one CODE item in a ZX Spectrum TAP tape image")
# One paragraph, in lines short enough for the package tools.
string(JOIN "
" CPACK_PACKAGE_DESCRIPTION
  "vorlenka takes any file (machine code, a screen, level data) and wraps it,"
  "byte for byte, as one CODE item in a ZX Spectrum tape image in the TAP format"
  "that emulators and tape tools read. It sets the item's tape name and load"
  "address, can put a BASIC loader in front of it that runs it, or another file,"
  "or add the item to the end of an existing tape, and never leaves a tape"
  "half-written. The examples, among them a script for loaders of several items,"
  "are in /usr/share/doc/vorlenka/examples.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VORLENKA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The release binary is linked statically: it needs no shared library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)

# Debian's own layout (compressed manual page and changelog, the copyright file, lintian's
# overrides) is made in the staged tree just before the package; a plain cmake --install
# keeps the files as they are.
set(CPACK_VORLENKA_MANUAL_PAGE ${CMAKE_INSTALL_MANDIR}/man1/vorlenka.1)
set(CPACK_VORLENKA_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_VORLENKA_PROGRAM ${CMAKE_INSTALL_BINDIR}/vorlenka)
set(CPACK_VORLENKA_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_package_layout.cmake)

include(CPack)
