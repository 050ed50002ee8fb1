# cmake -DGROFF=groff -DMANUAL=page.1 -DOUTPUT=dir -P render_manual_for_windows.cmake:
# the manual page as plain UTF-8 text (no overstrikes, no escape sequences)
# and as HTML, both with CR LF line ends, for readers without man.
execute_process(COMMAND ${GROFF} -man -Tutf8 -P-c -P-b -P-u ${MANUAL}
  OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff -Tutf8 ${MANUAL} failed: ${status}")
endif()
execute_process(COMMAND ${GROFF} -man -Thtml ${MANUAL}
  OUTPUT_VARIABLE html RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff -Thtml ${MANUAL} failed: ${status}")
endif()
# The date of rendering would make every build's zip differ.
string(REGEX REPLACE "<!-- CreationDate:[^\n]*-->\n" "" html "${html}")
foreach(kind text html)
  string(REPLACE "\n" "\r\n" ${kind} "${${kind}}")
endforeach()
file(WRITE ${OUTPUT}/vorlenka.txt "${text}")
file(WRITE ${OUTPUT}/vorlenka.html "${html}")
