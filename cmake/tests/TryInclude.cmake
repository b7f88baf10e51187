# Preprocesses a file that includes HEADER with the include folders listed in FOLDERS (one a
# line). EXPECT=found: the header must be found; EXPECT=missing: it must be missing, and nothing
# else may stop the compiler.
file(STRINGS ${FOLDERS} folders)
list(TRANSFORM folders PREPEND -I)
string(MAKE_C_IDENTIFIER "${TARGET}_${HEADER}" name)
set(probe ${WORK}/${name}.cpp)
file(WRITE ${probe} "#include \"${HEADER}\"\n")
execute_process(COMMAND ${COMPILER} -std=c++20 -E -o /dev/null ${folders} ${probe}
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(EXPECT STREQUAL "found")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TARGET} cannot include ${HEADER}:\n${errors}")
  endif()
elseif(result EQUAL 0)
  message(FATAL_ERROR "${TARGET} can include ${HEADER}, a header of a layer it must not see")
elseif(NOT errors MATCHES "${HEADER}: No such file or directory")
  message(FATAL_ERROR "including ${HEADER} in ${TARGET} failed otherwise:\n${errors}")
endif()
