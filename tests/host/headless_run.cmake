# Writes the fixture game with ksn_fixture_game_writer and runs it with ksn_headless on the steady clock,
# as the built programs run (under Wine for the Windows build): a confirm press at tick 20 must
# reach the scripts (they save) and a shot at tick 30 must be written.
# Variables: WRITER, RUNNER (the programs), EMULATOR (empty natively), WORK (a folder).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
separate_arguments(run UNIX_COMMAND "${EMULATOR}")

execute_process(COMMAND ${run} "${WRITER}" "${WORK}/game" RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ksn_fixture_game_writer failed (${status}): ${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env "KSN_SHOTS=30:${WORK}/shot.png" "KSN_PRESSES=20:0x20:1"
                        KSN_NO_SPLASH=1 ${run} "${RUNNER}" "${WORK}/game" "${WORK}/saves"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
# Under Wine on a loaded machine, the Unix process of a program that has already printed its normal
# end is now and then killed (137, SIGKILL) while Wine takes its threads down. Everything checked
# below was written before that line, so such a status counts as the end the program printed.
set(killed_after_end FALSE)
if(NOT "${EMULATOR}" STREQUAL "" AND status EQUAL 137 AND out MATCHES "normal end; ")
  set(killed_after_end TRUE)
  message(STATUS "Wine killed ksn_headless after its normal end")
endif()
if(NOT status EQUAL 0 AND NOT killed_after_end)
  message(FATAL_ERROR "ksn_headless ended with ${status}:\n${out}${err}")
endif()
if(NOT out MATCHES "normal end; [1-9][0-9]* scenes shown")
  message(FATAL_ERROR "ksn_headless said:\n${out}")
endif()
foreach(file "${WORK}/shot.png" "${WORK}/saves/vita_system.bin")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} was not written:\n${out}${err}")
  endif()
endforeach()
