# Fuzz targets: a file of a folder's tests that defines FuzzOne and FuzzSeeds (tools/fuzzing/FuzzTarget.h).
# With KX_FUZZ it links with libFuzzer into fuzz_<name>; with the tests it links with the replay driver,
# and CTest replays its seeds and the regression files kept in <tests>/fuzz/<name>/.
# KX_FUZZ_DATA: a data folder another build of the same sources wrote (the tests' build/debug/data), which the
# fuzz targets then take their seeds from instead of building the content builder and its data here.
set(KX_FUZZ_DATA "" CACHE PATH "Data folder of another build for the fuzz seeds; empty to build one here")
if(KX_FUZZ)
    add_custom_target(fuzz_targets)
    # Seeds come from the build's data folder too, which the content builder writes.
    if(NOT KX_FUZZ_DATA)
        add_dependencies(fuzz_targets content)
    endif()
    if(NOT KX_BUILD_TESTS)
        find_package(GTest REQUIRED) # the test helpers that make seeds
    endif()
endif()

function(kx_fuzz_target name source)
    if(KX_FUZZ)
        add_executable(fuzz_${name} ${source} ${CMAKE_SOURCE_DIR}/tools/fuzzing/FuzzMain.cpp)
        set(data ${KX_DATA_OUTPUT})
        if(KX_FUZZ_DATA)
            set(data ${KX_FUZZ_DATA})
        endif()
        target_link_libraries(fuzz_${name} PRIVATE ${ARGN})
        target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
        target_compile_definitions(fuzz_${name} PRIVATE KX_DATA_DIR="${data}")
        add_dependencies(fuzz_targets fuzz_${name})
    endif()
    if(KX_BUILD_TESTS)
        add_executable(replay_${name} ${source} ${CMAKE_SOURCE_DIR}/tools/fuzzing/ReplayMain.cpp)
        target_link_libraries(replay_${name} PRIVATE ${ARGN})
        target_compile_definitions(replay_${name} PRIVATE KX_DATA_DIR="${KX_DATA_OUTPUT}")
        add_dependencies(replay_${name} content)
        add_test(NAME fuzz_replay_${name} COMMAND replay_${name} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name})
    endif()
endfunction()
