# cmake -DGROFF=groff -DMANUAL=page.1 -DOUTPUT=dir -P render_manual_for_windows.cmake:
# the manual page as plain ASCII text (no overstrikes, no escape sequences, no
# hyphenation: Windows' type and Notepad show it as it is, and no path is split)
# and as HTML, both with CR LF line ends, for readers without man.
# Before the page: hyphenation off for good (the page's own .hy requests
# dropped), the one letter beyond ASCII the page names spelt out, and the
# bullet as a plain character rather than ASCII's overstruck + and o.
file(WRITE ${OUTPUT}/ascii_text.roff ".nh\n.rm hy\n.char \\[ss] U+00DF\n.char \\[bu] *\n")
execute_process(COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-u ${OUTPUT}/ascii_text.roff ${MANUAL}
  OUTPUT_VARIABLE text RESULT_VARIABLE status)
file(REMOVE ${OUTPUT}/ascii_text.roff)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff -Tascii ${MANUAL} failed: ${status}")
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
