# Tests that need a tool the build may not have. Without it a test of the same name stands in:
# it says what is missing and is skipped (ctest's code 77), except under CI=true, where every
# tool is installed and a missing one is a failure.

# vorlenka_skipped_test(<name> <what is missing>)
function(vorlenka_skipped_test name missing)
  add_test(NAME ${name} COMMAND sh -c "echo \"SKIPPED: $1\"; [ \"$CI\" = true ] && exit 1; exit 77"
           sh "${missing}")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

# vorlenka_test_needing(<found> <what is missing> NAME <name> COMMAND <command> [args...])
# Adds the test as add_test() does when the variable <found> is true, the stand-in otherwise.
# Either way code 77 from the test means skipped.
function(vorlenka_test_needing found missing)
  cmake_parse_arguments(PARSE_ARGV 2 test "" "NAME" "")
  if(${found})
    add_test(NAME ${test_NAME} ${test_UNPARSED_ARGUMENTS})
    set_tests_properties(${test_NAME} PROPERTIES SKIP_RETURN_CODE 77)
  else()
    vorlenka_skipped_test(${test_NAME} "${missing}")
  endif()
endfunction()
