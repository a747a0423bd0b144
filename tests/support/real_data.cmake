# Real-data cases as ctest entries of their own, so that one that skips
# (no data folder) is listed by name among the tests that did not run,
# instead of hiding inside a program that ctest counts as passed.
include(GoogleTest)

# polytrace_add_gtest(NAME TARGET REAL_DATA filter [PROPERTIES prop value...])
# The cases matching the GoogleTest filter REAL_DATA become entries
# NAME.real.<case> (marked skipped when the case skips); the others run as NAME.
function(polytrace_add_gtest NAME TARGET)
    cmake_parse_arguments(arg "" "REAL_DATA" "PROPERTIES" ${ARGN})
    add_test(NAME ${NAME} COMMAND ${TARGET} --gtest_filter=-${arg_REAL_DATA})
    if(arg_PROPERTIES)
        set_tests_properties(${NAME} PROPERTIES ${arg_PROPERTIES})
    endif()
    gtest_discover_tests(${TARGET} TEST_FILTER ${arg_REAL_DATA} TEST_PREFIX ${NAME}.real.
        NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST PROPERTIES ${arg_PROPERTIES})
endfunction()

# polytrace_add_qtest(NAME TARGET REAL_DATA function... [TEST_LIST var])
# Each named test function becomes entry NAME.<function>, marked skipped when
# something in it skipped and nothing failed; the other functions run as NAME.
# TEST_LIST receives every entry's name, for the caller's properties.
function(polytrace_add_qtest NAME TARGET)
    cmake_parse_arguments(arg "" "TEST_LIST" "REAL_DATA" ${ARGN})
    add_test(NAME ${NAME}
        COMMAND ${CMAKE_SOURCE_DIR}/tests/support/qtest_except.sh $<TARGET_FILE:${TARGET}> ${arg_REAL_DATA})
    set(entries ${NAME})
    foreach(function ${arg_REAL_DATA})
        add_test(NAME ${NAME}.${function} COMMAND ${TARGET} ${function})
        set_tests_properties(${NAME}.${function} PROPERTIES
            SKIP_REGULAR_EXPRESSION "Totals: [0-9]+ passed, 0 failed, [1-9][0-9]* skipped")
        list(APPEND entries ${NAME}.${function})
    endforeach()
    if(arg_TEST_LIST)
        set(${arg_TEST_LIST} ${entries} PARENT_SCOPE)
    endif()
endfunction()
