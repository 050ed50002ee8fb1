# The release zip for Windows: cd build/windows && cpack -G ZIP makes
# vorlenka-<version>-win64.zip, holding vorlenka.exe, README.txt, LICENSE.txt,
# CHANGELOG.txt, the manual as vorlenka.txt (and vorlenka.html), the documents
# in doc\ and the examples, every text among them with CR LF line ends. The
# manual is rendered by groff; without it the zip holds no manual.
set(zip_texts ${PROJECT_BINARY_DIR}/zip)
# README.txt is a text of its own for Windows users. It, LICENSE.txt and
# CHANGELOG.txt are plain ASCII, which type in any console code page and
# Notepad show as they are, so none needs a byte-order mark; the changelog's
# few typographic characters are spelt in ASCII.
foreach(text doc/README.windows.txt LICENSE CHANGELOG.md)
  file(READ ${PROJECT_SOURCE_DIR}/${text} content)
  string(REPLACE "\r\n" "\n" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  cmake_path(GET text STEM name)
  string(REGEX REPLACE "[.].*" "" name "${name}")
  foreach(pair "—;-" "–;-" "×;x" "≤;<=" "≥;>=" "’;'" "“;\"" "”;\"")
    list(GET pair 0 from)
    list(GET pair 1 to)
    string(REPLACE "${from}" "${to}" content "${content}")
  endforeach()
  file(WRITE ${zip_texts}/${name}.txt "${content}")
  install(FILES ${zip_texts}/${name}.txt DESTINATION .)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${text})
endforeach()

find_program(VORLENKA_GROFF groff)
if(VORLENKA_GROFF)
  set(manual ${PROJECT_SOURCE_DIR}/doc/vorlenka.1)
  add_custom_command(OUTPUT ${zip_texts}/vorlenka.txt ${zip_texts}/vorlenka.html
    COMMAND ${CMAKE_COMMAND} -DGROFF=${VORLENKA_GROFF} -DMANUAL=${manual} -DOUTPUT=${zip_texts}
      -P ${CMAKE_CURRENT_LIST_DIR}/render_manual_for_windows.cmake
    DEPENDS ${manual} ${CMAKE_CURRENT_LIST_DIR}/render_manual_for_windows.cmake
    COMMENT "Rendering the manual as text and HTML")
  add_custom_target(vorlenka_manual_texts ALL
    DEPENDS ${zip_texts}/vorlenka.txt ${zip_texts}/vorlenka.html)
  install(FILES ${zip_texts}/vorlenka.txt ${zip_texts}/vorlenka.html DESTINATION .)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME vorlenka)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME vorlenka-${PROJECT_VERSION}-win64)
# The roff page is for man; the zip has the rendered manual instead.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/windows_zip_layout.cmake)
include(CPack)
