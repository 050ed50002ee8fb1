# Run by cpack in the staged package tree, where Debian's rules for a package's files differ
# from a plain install's: the manual page and the changelog are gzip-compressed (best
# compression, no name or time stamp), the licence becomes the machine-readable copyright
# file, and lintian learns why the program is linked statically.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/${CPACK_VORLENKA_DOC_DIR}")
foreach(file "${CPACK_VORLENKA_PROGRAM}" "${CPACK_VORLENKA_MANUAL_PAGE}" "${CPACK_VORLENKA_DOC_DIR}/LICENSE"
             "${CPACK_VORLENKA_DOC_DIR}/CHANGELOG.md")
  if(NOT EXISTS "${root}/${file}")
    message(FATAL_ERROR "the staged ${root}/${file} is missing")
  endif()
endforeach()

function(gzip_for_debian file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed: ${status}")
  endif()
endfunction()
gzip_for_debian("${root}/${CPACK_VORLENKA_MANUAL_PAGE}")

# The compilers' and libraries' version notes: no use to anyone running the program.
execute_process(COMMAND "${CPACK_VORLENKA_OBJCOPY}" --remove-section=.comment
  "${root}/${CPACK_VORLENKA_PROGRAM}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objcopy of ${CPACK_VORLENKA_PROGRAM} failed: ${status}")
endif()

# wrap_items(<text> <out>): the bullet items of one version, each as "  * " and its words in
# lines of at most 78 characters, the rest of its lines indented under its first word.
function(wrap_items items out)
  set(result "")
  foreach(item IN LISTS items)
    string(REGEX REPLACE "[ \t]+" ";" words "${item}")
    set(line "  *")
    foreach(word IN LISTS words)
      string(LENGTH "${line} ${word}" length)
      if(length GREATER 78 AND NOT line STREQUAL "  *")
        string(APPEND result "${line}\n")
        set(line "   ")
      endif()
      string(APPEND line " ${word}")
    endforeach()
    string(APPEND result "${line}\n")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The changelog in Debian's format, which lintian reads: one entry per version of
# CHANGELOG.md ("## <version> — <date>"), newest first, with that version's items.
file(STRINGS "${doc}/CHANGELOG.md" lines ENCODING UTF-8)
file(REMOVE "${doc}/CHANGELOG.md")
set(changelog "")
set(version "")
string(ASCII 31 semicolon)
function(flush_version)
  if(version STREQUAL "")
    return()
  endif()
  if(NOT item STREQUAL "")
    list(APPEND items "${item}")
  endif()
  if(items STREQUAL "")
    message(FATAL_ERROR "CHANGELOG.md: version ${version} lists no change")
  endif()
  wrap_items("${items}" text)
  execute_process(COMMAND date -u -R -d "${date} 12:00" OUTPUT_VARIABLE stamp
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "CHANGELOG.md: version ${version} has no date: ${date}")
  endif()
  string(APPEND changelog "${CPACK_PACKAGE_NAME} (${version}) unstable; urgency=medium\n\n"
    "${text}\n -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${stamp}\n\n")
  set(changelog "${changelog}" PARENT_SCOPE)
endfunction()
foreach(line IN LISTS lines)
  string(REPLACE ";" "${semicolon}" line "${line}")  # kept out of the lists
  if(line MATCHES "^## ([^ ]+) [^0-9]+ ([0-9-]+)$")
    flush_version()
    set(version "${CMAKE_MATCH_1}")
    set(date "${CMAKE_MATCH_2}")
    set(items "")
    set(item "")
  elseif(version STREQUAL "")
    continue()
  elseif(line MATCHES "^- (.*)$")
    if(NOT item STREQUAL "")
      list(APPEND items "${item}")
    endif()
    set(item "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  +(.*)$" AND NOT item STREQUAL "")
    string(APPEND item " ${CMAKE_MATCH_1}")
  elseif(line MATCHES "^#" OR line STREQUAL "")
    if(NOT item STREQUAL "")
      list(APPEND items "${item}")
    endif()
    set(item "")
  else()
    # A paragraph of its own under a version: one item.
    set(item "${line}")
  endif()
endforeach()
flush_version()
if(NOT changelog MATCHES "^${CPACK_PACKAGE_NAME} \\(${CPACK_PACKAGE_VERSION}\\) ")
  message(FATAL_ERROR "CHANGELOG.md's newest version is not ${CPACK_PACKAGE_VERSION}")
endif()
string(REPLACE "${semicolon}" ";" changelog "${changelog}")
file(WRITE "${doc}/changelog" "${changelog}")
gzip_for_debian("${doc}/changelog")

# The copyright file in Debian's format: the copyright line and the licence's text of LICENSE.
file(STRINGS "${doc}/LICENSE" lines)
file(REMOVE "${doc}/LICENSE")
set(holder "")
set(text "")
foreach(line IN LISTS lines)
  if(line MATCHES "^Copyright \\(c\\) (.+)$")
    set(holder "${CMAKE_MATCH_1}")
  elseif(holder STREQUAL "")
    continue()  # the licence's title
  elseif(line STREQUAL "")
    string(APPEND text " .\n")
  else()
    string(APPEND text " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" text "${text}")
if(holder STREQUAL "" OR text STREQUAL "")
  message(FATAL_ERROR "LICENSE holds no copyright line and licence text")
endif()
file(WRITE "${doc}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vorlenka
Upstream-Contact: ${CPACK_DEBIAN_PACKAGE_MAINTAINER}

Files: *
Copyright: ${holder}
License: Expat
Comment: The MIT licence, as in LICENSE.

License: Expat
${text}")

# Overrides lintian reads from the package itself.
file(WRITE "${root}/share/lintian/overrides/${CPACK_PACKAGE_NAME}"
"# Linked statically on purpose: nothing to load when it starts, which is most of a run's
# time, and no dependency on a particular C library.
${CPACK_PACKAGE_NAME}: statically-linked-binary [usr/bin/vorlenka]
")
