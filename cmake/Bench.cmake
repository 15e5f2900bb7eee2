# kx_add_bench(<name> <source>...)
# A benchmark: a program of the optimised build, never run by CTest. The sanitizer test build, whose figures
# would mean nothing, only checks that its sources compile (cmake/syntax-check): the test build then neither
# generates code for it nor links it, and the benchmark is built and run in build/release/.
function(kx_add_bench name)
    if(KX_SANITIZE)
        add_library(${name} OBJECT ${ARGN})
        set_target_properties(${name} PROPERTIES UNITY_BUILD OFF
            CXX_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/syntax-check)
    else()
        add_executable(${name} ${ARGN})
    endif()
endfunction()
