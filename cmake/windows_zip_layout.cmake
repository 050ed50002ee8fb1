# Run by cpack in the staged zip tree: the roff manual page goes, as Windows
# has no man to read it (the rendered manual stands beside the program), and
# the examples' texts and the documents get CR LF line ends, as Windows'
# editors expect.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.1")
foreach(page IN LISTS pages)
  file(REMOVE "${page}")
endforeach()
file(GLOB staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(entry IN LISTS staged)
  if(IS_DIRECTORY "${entry}")
    file(GLOB_RECURSE left "${entry}/*")
    if(NOT left)
      file(REMOVE_RECURSE "${entry}")
    endif()
  endif()
endforeach()
file(GLOB documents RELATIVE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}"
  "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/doc/*.md")
foreach(text examples/Makefile examples/border.asm examples/make_loader.py examples/game48.txt
    examples/game128.txt ${documents})
  set(example "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${text}")
  if(NOT EXISTS "${example}")
    message(FATAL_ERROR "the staged example ${example} is missing")
  endif()
  file(READ "${example}" content)
  string(REPLACE "\r\n" "\n" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  file(WRITE "${example}" "${content}")
endforeach()
