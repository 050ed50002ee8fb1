# Run by cpack in the staged package tree: the manual page becomes page.1.gz,
# compressed as Debian wants it (best compression, no name or time stamp).
set(page "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_VORLENKA_MANUAL_PAGE}")
if(NOT EXISTS "${page}")
  message(FATAL_ERROR "the staged manual page ${page} is missing")
endif()
execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${page} failed: ${status}")
endif()
