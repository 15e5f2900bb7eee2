# Fuzz targets: a file of a folder's tests that defines FuzzOne and FuzzSeeds (tools/fuzzing/FuzzTarget.h).
# With KX_FUZZ it links with libFuzzer into fuzz_<name>; with the tests it goes into the one replay program
# fuzz_replay, and CTest's fuzz_replay_<name> replays its seeds and the regression files kept in
# <tests>/fuzz/<name>/.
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
        # The tests link every target into one replay program, fuzz_replay (kx_fuzz_replay_program): each
        # target's entry points take its name, and ReplayEntry.cpp records them.
        add_library(replay_${name} OBJECT ${source} ${CMAKE_SOURCE_DIR}/tools/fuzzing/ReplayEntry.cpp)
        target_link_libraries(replay_${name} PUBLIC ${ARGN})
        target_compile_definitions(replay_${name} PRIVATE KX_DATA_DIR="${KX_DATA_OUTPUT}"
            FuzzOne=FuzzOne_${name} FuzzSeeds=FuzzSeeds_${name} FuzzInit=FuzzInit_${name}
            RunFuzzInit=RunFuzzInit_${name} KX_REPLAY_ENTRY=kxReplayTarget_${name} KX_REPLAY_NAME="${name}")
        set_property(GLOBAL APPEND PROPERTY KX_FUZZ_REPLAY_TARGETS ${name})
        add_test(NAME fuzz_replay_${name} COMMAND fuzz_replay ${name} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name})
    endif()
endfunction()

# The tests' replay program of every fuzz target: called once at the end of the top-level CMakeLists.txt.
function(kx_fuzz_replay_program)
    if(NOT KX_BUILD_TESTS)
        return()
    endif()
    get_property(names GLOBAL PROPERTY KX_FUZZ_REPLAY_TARGETS)
    set(declarations "")
    set(entries "")
    foreach(name IN LISTS names)
        string(APPEND declarations "extern const ReplayTarget kxReplayTarget_${name};\n")
        string(APPEND entries "    &kxReplayTarget_${name},\n")
    endforeach()
    set(table ${CMAKE_BINARY_DIR}/fuzz_replay_targets.cpp)
    file(CONFIGURE OUTPUT ${table} CONTENT
        "#include \"tools/fuzzing/ReplayTarget.h\"\n\n${declarations}\nextern const ReplayTarget* const kxReplayTargets[];\nconst ReplayTarget* const kxReplayTargets[] = {\n${entries}    nullptr,\n};\n")
    add_executable(fuzz_replay ${CMAKE_SOURCE_DIR}/tools/fuzzing/ReplayMain.cpp ${table})
    target_compile_definitions(fuzz_replay PRIVATE KX_DATA_DIR="${KX_DATA_OUTPUT}")
    foreach(name IN LISTS names)
        target_link_libraries(fuzz_replay PRIVATE replay_${name})
    endforeach()
    add_dependencies(fuzz_replay content)
endfunction()
