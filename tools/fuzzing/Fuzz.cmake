# Fuzz targets: a file of a folder's tests that defines FuzzOne and FuzzSeeds (tools/fuzzing/FuzzTarget.h).
# Every target goes into one program: with KX_FUZZ the libFuzzer program bin/fuzz-all, which bin/fuzz_<name>
# links to; with the tests the replay program fuzz_replay, and CTest's fuzz_replay_<name> replays the
# target's seeds and the regression files kept in <tests>/fuzz/<name>/. Each target's source is compiled
# with its entry points renamed to its own (FuzzOne_<name>, ...) and tools/fuzzing/FuzzEntry.cpp records them.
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
        set(data ${KX_DATA_OUTPUT})
        if(KX_FUZZ_DATA)
            set(data ${KX_FUZZ_DATA})
        endif()
        kx_fuzz_objects(fuzz_objects_${name} ${name} ${source} "${data}" ${ARGN})
    endif()
    if(KX_BUILD_TESTS)
        kx_fuzz_objects(replay_${name} ${name} ${source} "${KX_DATA_OUTPUT}" ${ARGN})
        add_test(NAME fuzz_replay_${name} COMMAND fuzz_replay ${name} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name})
    endif()
    set_property(GLOBAL APPEND PROPERTY KX_FUZZ_TARGET_NAMES ${name})
endfunction()

# One target's objects under its own names.
function(kx_fuzz_objects library name source data)
    add_library(${library} OBJECT ${source} ${CMAKE_SOURCE_DIR}/tools/fuzzing/FuzzEntry.cpp)
    target_link_libraries(${library} PUBLIC ${ARGN})
    target_compile_definitions(${library} PRIVATE KX_DATA_DIR="${data}"
        FuzzOne=FuzzOne_${name} FuzzSeeds=FuzzSeeds_${name} FuzzInit=FuzzInit_${name}
        RunFuzzInit=RunFuzzInit_${name} KX_FUZZ_ENTRY=kxFuzzTarget_${name} KX_FUZZ_NAME="${name}")
endfunction()

# The programs of every fuzz target: called once at the end of the top-level CMakeLists.txt.
function(kx_fuzz_programs)
    get_property(names GLOBAL PROPERTY KX_FUZZ_TARGET_NAMES)
    set(declarations "")
    set(entries "")
    foreach(name IN LISTS names)
        string(APPEND declarations "extern const FuzzTargetEntry kxFuzzTarget_${name};\n")
        string(APPEND entries "    &kxFuzzTarget_${name},\n")
    endforeach()
    set(table ${CMAKE_BINARY_DIR}/fuzz_targets_table.cpp)
    file(CONFIGURE OUTPUT ${table} CONTENT
        "#include \"tools/fuzzing/FuzzTargets.h\"\n\n${declarations}\nconst FuzzTargetEntry* const kxFuzzTargets[] = {\n${entries}    nullptr,\n};\n")
    if(KX_FUZZ)
        set(data ${KX_DATA_OUTPUT})
        if(KX_FUZZ_DATA)
            set(data ${KX_FUZZ_DATA})
        endif()
        add_executable(fuzz_all ${CMAKE_SOURCE_DIR}/tools/fuzzing/FuzzMain.cpp ${table})
        set_target_properties(fuzz_all PROPERTIES OUTPUT_NAME fuzz-all UNITY_BUILD OFF)
        target_compile_definitions(fuzz_all PRIVATE KX_DATA_DIR="${data}")
        target_link_options(fuzz_all PRIVATE -fsanitize=fuzzer)
        foreach(name IN LISTS names)
            target_link_libraries(fuzz_all PRIVATE fuzz_objects_${name})
            add_custom_command(TARGET fuzz_all POST_BUILD
                COMMAND ${CMAKE_COMMAND} -E create_symlink fuzz-all $<TARGET_FILE_DIR:fuzz_all>/fuzz_${name}
                VERBATIM)
        endforeach()
        add_dependencies(fuzz_targets fuzz_all)
    endif()
    if(KX_BUILD_TESTS)
        add_executable(fuzz_replay ${CMAKE_SOURCE_DIR}/tools/fuzzing/ReplayMain.cpp ${table})
        set_target_properties(fuzz_replay PROPERTIES UNITY_BUILD OFF)
        target_compile_definitions(fuzz_replay PRIVATE KX_DATA_DIR="${KX_DATA_OUTPUT}")
        foreach(name IN LISTS names)
            target_link_libraries(fuzz_replay PRIVATE replay_${name})
        endforeach()
        add_dependencies(fuzz_replay content)
    endif()
endfunction()
