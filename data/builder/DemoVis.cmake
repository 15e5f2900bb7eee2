# Computes "Maps\Demo.KXV" in the data folder: runs the program there, headless, on DemoVis.cfg.
# Skipped while the world file and the script are those of the last run and the file exists.
#   cmake -DPROGRAM=<karvantis> -DDATA=<data folder> -DCONFIG=<DemoVis.cfg> -DLAST=<folder> -P DemoVis.cmake
set(result "${DATA}/Maps/Demo.KXV")
set(world "${DATA}/Maps/Demo.KXW")
if(EXISTS "${result}" AND EXISTS "${LAST}/Demo.KXW" AND EXISTS "${LAST}/DemoVis.cfg")
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${world}" "${LAST}/Demo.KXW"
        RESULT_VARIABLE worldChanged)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${CONFIG}" "${LAST}/DemoVis.cfg"
        RESULT_VARIABLE configChanged)
    if(worldChanged EQUAL 0 AND configChanged EQUAL 0)
        return()
    endif()
endif()

file(REMOVE "${result}" "${DATA}/DemoVis.rtf")
file(COPY_FILE "${CONFIG}" "${DATA}/DemoVis.cfg")
set(ENV{SDL_VIDEODRIVER} offscreen)
set(ENV{SDL_AUDIODRIVER} dummy)
execute_process(COMMAND "${PROGRAM}" DemoVis.cfg WORKING_DIRECTORY "${DATA}" TIMEOUT 900
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
file(REMOVE "${DATA}/DemoVis.cfg" "${DATA}/Maps/TempVis.KXV")
if(NOT EXISTS "${result}")
    message(FATAL_ERROR "Maps/Demo.KXV was not written (program status ${status}); see ${DATA}/DemoVis.rtf")
endif()
file(REMOVE "${DATA}/DemoVis.rtf")
file(MAKE_DIRECTORY "${LAST}")
file(COPY_FILE "${world}" "${LAST}/Demo.KXW")
file(COPY_FILE "${CONFIG}" "${LAST}/DemoVis.cfg")
