# Runs the ksnasm program as the build will: assembles a class file into records, prints a record
# back as text, assembles that text again and compares the two records byte for byte.
# Variables: KSNASM (the program), EMULATOR (empty natively), SOURCE (a .kasm file), WORK (a folder).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
separate_arguments(run UNIX_COMMAND "${EMULATOR}")

function(ksnasm)
  execute_process(COMMAND ${run} "${KSNASM}" ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ksnasm ${ARGN} failed (${status}): ${err}")
  endif()
  set(ksnasm_output "${out}" PARENT_SCOPE)
endfunction()

ksnasm(--records "${WORK}/records" "${SOURCE}")
ksnasm(-d "${WORK}/records/RoundTrip.scf")
file(WRITE "${WORK}/again.kasm" "${ksnasm_output}")
ksnasm(-o "${WORK}/again.scf" "${WORK}/again.kasm")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/records/RoundTrip.scf" "${WORK}/again.scf"
                RESULT_VARIABLE different)
if(different)
  message(FATAL_ERROR "the record printed and assembled again differs:\n${ksnasm_output}")
endif()
ksnasm(--image "${WORK}/KESTRIN.IMG" "${SOURCE}")
ksnasm(-d "${WORK}/KESTRIN.IMG")
if(NOT ksnasm_output MATCHES "class Helper")
  message(FATAL_ERROR "the image lacks a class:\n${ksnasm_output}")
endif()
