# Run by CTest through the include file that kx_add_gtest_suites writes (cmake/GTestSuites.cmake): lists the
# program's cases and writes the CTest file that registers a suite entry and a case entry for each.

cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

# One argument of the CTest file, quoted as it is.
function(kx_gtest_quote out value)
    set(equals "=")
    while(value MATCHES "\\]${equals}\\]")
        string(APPEND equals "=")
    endwhile()
    set(${out} "[${equals}[${value}]${equals}]" PARENT_SCOPE)
endfunction()

# Appends a command with its arguments, each quoted, to the caller's variable script.
function(kx_gtest_command name)
    set(line "${name}(")
    foreach(arg IN LISTS ARGN)
        kx_gtest_quote(quoted "${arg}")
        string(APPEND line " ${quoted}")
    endforeach()
    set(script "${script}${line})\n" PARENT_SCOPE)
endfunction()

function(kx_gtest_suites_write)
    cmake_parse_arguments(arg "" "TARGET;EXECUTABLE;WORKING_DIR;LOG_DIR;SUITE_RUN;CTEST_FILE"
                          "CASE_CHECK;PROPERTIES;PER_CASE;TIMEOUT;LOCK" ${ARGN})
    execute_process(COMMAND "${arg_EXECUTABLE}" --gtest_list_tests
                    WORKING_DIRECTORY "${arg_WORKING_DIR}"
                    TIMEOUT 120
                    OUTPUT_VARIABLE output
                    ERROR_VARIABLE errors
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${arg_EXECUTABLE} --gtest_list_tests failed (${result}):\n${output}${errors}")
    endif()

    # Lines as a list: brackets and semicolons of printed parameters held aside.
    string(REPLACE "[" "<kx_osb>" output "${output}")
    string(REPLACE "]" "<kx_csb>" output "${output}")
    string(REPLACE ";" "<kx_semi>" output "${output}")
    string(REPLACE "\n" ";" lines "${output}")

    # suites: a key per suite in order; for each, <key>_name, <key>_cases (as listed) and <key>_names (CTest names).
    set(suites)
    set(suite "")
    set(suite_count 0)
    foreach(line IN LISTS lines)
        string(REPLACE "<kx_osb>" "[" line "${line}")
        string(REPLACE "<kx_csb>" "]" line "${line}")
        string(REPLACE "<kx_semi>" ";" line "${line}")
        if(line STREQUAL "" OR line MATCHES "^Running main\\(\\)")
            continue()
        endif()
        if(NOT line MATCHES "^  ")
            # A suite: "Suite.", "Rows/Suite." or "Suite/0.  # TypeParam = int".
            string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
            math(EXPR suite_count "${suite_count} + 1")
            set(key "suite${suite_count}")
            set(${key}_name "${suite}")
            list(APPEND suites ${key})
            set(${key}_cases)
            set(${key}_names)
            set(type_parameter "")
            if(line MATCHES "# *TypeParam = (.*)$")
                set(type_parameter "<${CMAKE_MATCH_1}>")
                string(REGEX REPLACE "/[0-9]+$" "" pretty_suite "${suite}")
            else()
                set(pretty_suite "${suite}")
            endif()
            string(REGEX REPLACE "^DISABLED_" "" pretty_suite "${pretty_suite}")
        else()
            # A case: "Case" or "Case/0  # GetParam() = value".
            string(STRIP "${line}" case_line)
            string(REGEX REPLACE " +#.*$" "" case "${case_line}")
            if(case_line MATCHES "^([^ ]*)/[0-9]+ +# *GetParam\\(\\) = (.*)$")
                set(pretty_case "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}")
            else()
                set(pretty_case "${case}")
            endif()
            string(REGEX REPLACE "^DISABLED_" "" pretty_case "${pretty_case}")
            list(APPEND ${key}_cases "${case}")
            string(REPLACE ";" "\\;" name "${pretty_suite}.${pretty_case}${type_parameter}")
            list(APPEND ${key}_names "${name}")
        endif()
    endforeach()

    set(script "")
    set(properties ${arg_PROPERTIES})
    foreach(key IN LISTS suites)
        set(suite "${${key}_name}")
        list(LENGTH ${key}_cases count)
        if(count EQUAL 0)
            continue()
        endif()
        string(REGEX REPLACE "/[0-9]+$" "" suite_family "${suite}")
        set(per_case FALSE)
        if(suite IN_LIST arg_PER_CASE OR suite_family IN_LIST arg_PER_CASE)
            set(per_case TRUE)
        endif()

        # Each case runs in the suite's process unless it is disabled or named to run alone.
        set(in_suite)
        set(alone)
        set(index 0)
        foreach(case IN LISTS ${key}_cases)
            list(GET ${key}_names ${index} name)
            math(EXPR index "${index} + 1")
            if(suite MATCHES "^DISABLED_" OR case MATCHES "^DISABLED_")
                continue()
            endif()
            if(per_case OR "${suite}.${case}" IN_LIST arg_PER_CASE OR name IN_LIST arg_PER_CASE)
                list(APPEND alone "${suite}.${case}")
            else()
                list(APPEND in_suite "${suite}.${case}")
            endif()
        endforeach()

        set(entry "${arg_TARGET}:${suite}")
        string(REPLACE "/" "-" log_name "${suite}")
        set(log "${arg_LOG_DIR}/${log_name}.log")
        # A suite that holds a resource (a fixed port) with another program's suite keeps it locked.
        set(lock)
        list(FIND arg_LOCK "${suite}" at)
        if(NOT at EQUAL -1)
            math(EXPR at "${at} + 1")
            list(GET arg_LOCK ${at} resource)
            set(lock RESOURCE_LOCK "${resource}")
        endif()
        if(in_suite)
            set(filter "${suite}.*")
            if(alone)
                list(JOIN alone ":" excluded)
                string(APPEND filter ":-${excluded}")
            endif()
            kx_gtest_command(add_test "${entry}" "${arg_SUITE_RUN}" "${log}" "${arg_EXECUTABLE}"
                             "--gtest_filter=${filter}")
            set(timeout)
            list(FIND arg_TIMEOUT "${suite}" at)
            if(at EQUAL -1)
                list(FIND arg_TIMEOUT "${suite_family}" at)
            endif()
            if(NOT at EQUAL -1)
                math(EXPR at "${at} + 1")
                list(GET arg_TIMEOUT ${at} seconds)
                set(timeout TIMEOUT ${seconds})
            endif()
            kx_gtest_command(set_tests_properties "${entry}" PROPERTIES
                             WORKING_DIRECTORY "${arg_WORKING_DIR}" FIXTURES_SETUP "${entry}"
                             ${properties} ${timeout} ${lock})
        endif()

        set(index 0)
        foreach(case IN LISTS ${key}_cases)
            list(GET ${key}_names ${index} name)
            math(EXPR index "${index} + 1")
            if("${suite}.${case}" IN_LIST in_suite)
                list(GET arg_CASE_CHECK 0 awk)
                list(SUBLIST arg_CASE_CHECK 1 -1 awk_arguments)
                kx_gtest_command(add_test "${name}" "${awk}" -v "name=${suite}.${case}" ${awk_arguments} "${log}")
                kx_gtest_command(set_tests_properties "${name}" PROPERTIES
                                 WORKING_DIRECTORY "${arg_WORKING_DIR}" FIXTURES_REQUIRED "${entry}"
                                 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" ${properties})
            else()
                # The cases that run alone are the long program tests: started first (a high cost), the
                # suites fill the other jobs beside them instead of waiting for them at the end.
                kx_gtest_command(add_test "${name}" "${arg_EXECUTABLE}" "--gtest_filter=${suite}.${case}"
                                 --gtest_also_run_disabled_tests)
                kx_gtest_command(set_tests_properties "${name}" PROPERTIES
                                 WORKING_DIRECTORY "${arg_WORKING_DIR}" COST 1000
                                 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" ${properties} ${lock})
                if(NOT "${suite}.${case}" IN_LIST alone)
                    kx_gtest_command(set_tests_properties "${name}" PROPERTIES DISABLED TRUE)
                endif()
            endif()
        endforeach()
    endforeach()
    file(WRITE "${arg_CTEST_FILE}" "${script}")
endfunction()

cmake_policy(POP)
