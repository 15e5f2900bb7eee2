# kx_add_gtest_suites(<target>
#     [PROPERTIES <name> <value>...]   properties of every entry, as gtest_discover_tests takes them
#     [PER_CASE <suite>...]            suites that keep one process per case
#     [TIMEOUT <suite> <seconds>...]   suite entries that need more than the default timeout
#     [LOCK <suite> <resource>...])    suites that never run beside another entry holding the resource
#
# Registers the GoogleTest program's cases with CTest, listed from --gtest_list_tests when CTest starts,
# as gtest_discover_tests does in PRE_TEST mode, and under the same names (Suite.Case, Rows/Suite.Case/Value,
# Suite.Case<Type>). Each suite runs in one process: the entry <target>:<Suite> runs --gtest_filter=Suite.*
# and keeps its output, and each case's entry, which requires the suite's entry as a fixture, prints that
# case's lines from it and passes, fails or skips as the case did. So `ctest -R <case>` still selects the
# case (and runs its suite), and a failure names its case. DISABLED_ cases are registered as disabled.
# The cases of a PER_CASE suite each run in a process of their own, as before.

set(KX_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/GTestSuitesAddTests.cmake)
set(KX_GTEST_SUITE_RUN ${CMAKE_CURRENT_LIST_DIR}/gtest-suite-run)
set(KX_GTEST_CASE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/gtest-case.awk)
find_program(KX_AWK awk REQUIRED)

function(kx_add_gtest_suites target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES;PER_CASE;TIMEOUT;LOCK")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "kx_add_gtest_suites: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    list(LENGTH arg_TIMEOUT timeout_length)
    math(EXPR timeout_odd "${timeout_length} % 2")
    if(timeout_odd)
        message(FATAL_ERROR "kx_add_gtest_suites: TIMEOUT takes pairs of a suite and seconds")
    endif()
    list(LENGTH arg_LOCK lock_length)
    math(EXPR lock_odd "${lock_length} % 2")
    if(lock_odd)
        message(FATAL_ERROR "kx_add_gtest_suites: LOCK takes pairs of a suite and a resource")
    endif()

    set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
    set(tests_file "${base}_tests.cmake")
    set(include_file "${base}_include.cmake")
    string(CONCAT content
        "if(EXISTS [==[$<TARGET_FILE:${target}>]==])\n"
        "  if(NOT EXISTS [==[${tests_file}]==] OR\n"
        "     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR\n"
        "     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[${KX_GTEST_SUITES_SCRIPT}]==] OR\n"
        "     NOT [==[${tests_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
        "    include([==[${KX_GTEST_SUITES_SCRIPT}]==])\n"
        "    kx_gtest_suites_write(\n"
        "      TARGET [==[${target}]==]\n"
        "      EXECUTABLE [==[$<TARGET_FILE:${target}>]==]\n"
        "      WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==]\n"
        "      LOG_DIR [==[${base}]==]\n"
        "      SUITE_RUN [==[${KX_GTEST_SUITE_RUN}]==]\n"
        "      CASE_CHECK [==[${KX_AWK};-f;${KX_GTEST_CASE_SCRIPT}]==]\n"
        "      PROPERTIES [==[${arg_PROPERTIES}]==]\n"
        "      PER_CASE [==[${arg_PER_CASE}]==]\n"
        "      TIMEOUT [==[${arg_TIMEOUT}]==]\n"
        "      LOCK [==[${arg_LOCK}]==]\n"
        "      CTEST_FILE [==[${tests_file}]==])\n"
        "  endif()\n"
        "  include([==[${tests_file}]==])\n"
        "else()\n"
        "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
        "endif()\n")
    file(GENERATE OUTPUT "${include_file}" CONTENT "${content}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
