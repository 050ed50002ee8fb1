# The release zip for Windows: cd build/windows && cpack -G ZIP makes
# vorlenka-<version>-win64.zip, holding vorlenka.exe, README.txt, LICENSE.txt,
# the manual as vorlenka.txt (and vorlenka.html) and the examples, every text
# among them with CR LF line ends. The manual is rendered by groff; without it the zip holds no manual.
set(zip_texts ${PROJECT_BINARY_DIR}/zip)
# README.txt starts with UTF-8's byte-order mark, by which Windows' type and Notepad know
# its encoding; LICENSE.txt is ASCII already.
string(ASCII 239 187 191 utf8_bom)
foreach(text README.md LICENSE)
  file(READ ${PROJECT_SOURCE_DIR}/${text} content)
  string(REPLACE "\n" "\r\n" content "${content}")
  cmake_path(GET text STEM name)
  if(name STREQUAL README)
    set(content "${utf8_bom}${content}")
  endif()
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
