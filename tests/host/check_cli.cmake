# cmake -DHOST=<brmhost> -DWAVTOOL=<host_wav_tool> -DWORK=<folder> -P check_cli.cmake
# Runs the built command-line host the way a user does and checks exit codes, messages and files.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# expect(<exit code> <regex for stdout+stderr or "">  COMMAND...)
function(expect code pattern)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
  if(NOT "${rc}" STREQUAL "${code}")
    message(FATAL_ERROR "'${ARGN}' exited with ${rc}, expected ${code}:\n${out}${err}")
  endif()
  if(pattern AND NOT "${out}${err}" MATCHES "${pattern}")
    message(FATAL_ERROR "'${ARGN}' printed no '${pattern}':\n${out}${err}")
  endif()
  message(STATUS "ok (${rc}): ${ARGN}")
endfunction()

# Without arguments: the built-in test signal, and where it went.
expect(0 "wrote ${WORK}/brmhost-demo.wav" "${HOST}")
if(NOT EXISTS "${WORK}/brmhost-demo.wav")
  message(FATAL_ERROR "no brmhost-demo.wav")
endif()
expect(0 "usage: brmhost INPUT.wav OUTPUT.wav" "${HOST}" --help)

# A left-only stereo file is louder in the left ear; a right-only one, restored from the state
# saved by the first run, in the right ear.
expect(0 "" "${WAVTOOL}" make left.wav 2 2 48000 1)
expect(0 "" "${WAVTOOL}" make right.wav 2 2 48000 2)
expect(0 "saved the state" "${HOST}" left.wav left-out.wav --block 480 --param Volume=-3 --save-state saved.state)
expect(0 "" "${WAVTOOL}" louder left-out.wav left 3)
expect(0 "wrote" "${HOST}" right.wav right-out.wav --state saved.state)
expect(0 "" "${WAVTOOL}" louder right-out.wav right 3)

# The largest layout.
expect(0 "" "${WAVTOOL}" make wide.wav 32 1 48000 all)
expect(0 "32 channels" "${HOST}" wide.wav wide-out.wav --block 256)

# Bad input: non-zero exit, a message, no output file.
file(WRITE "${WORK}/broken.state" "{\"prt\": \"{\\\"trunc")
expect(1 "error: .*not valid JSON" "${HOST}" left.wav broken-out.wav --state broken.state)
expect(1 "error: input file .* does not exist" "${HOST}" missing.wav broken-out.wav)
expect(1 "error: unknown parameter \"Bogus\"" "${HOST}" left.wav broken-out.wav --param Bogus=1)
expect(0 "" "${WAVTOOL}" make mono.wav 1 1 48000 1)
expect(1 "has 1 channel; the plug-in takes 2 to 32" "${HOST}" mono.wav broken-out.wav)
expect(2 "unknown option" "${HOST}" left.wav broken-out.wav --speed 2)
if(EXISTS "${WORK}/broken-out.wav")
  message(FATAL_ERROR "a failed run left broken-out.wav behind")
endif()
