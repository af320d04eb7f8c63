# Runs one zelkrun command (through the emulator when cross-built) and checks its exit
# status, its output and optionally the bytes of a file it wrote.
#   -DPROGRAM=... [-DEMULATOR=...] -DARGS=a|b|c -DSTATUS=n
#   [-DSTDOUT=regex] [-DSTDERR=regex] [-DWRITTEN=file -DEXPECTED=file]
string(REPLACE "|" ";" args "${ARGS}")
set(ENV{LC_ALL} C.UTF-8)
if(WRITTEN)
  file(REMOVE "${WRITTEN}")
endif()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${args}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL STATUS)
  message(FATAL_ERROR "exit status ${status}, expected ${STATUS}\nstdout: ${out}\nstderr: ${err}")
endif()
if(DEFINED STDOUT AND NOT out MATCHES "${STDOUT}")
  message(FATAL_ERROR "stdout does not match ${STDOUT}:\n${out}")
endif()
if(DEFINED STDERR AND NOT err MATCHES "${STDERR}")
  message(FATAL_ERROR "stderr does not match ${STDERR}:\n${err}")
endif()
if(WRITTEN)
  file(READ "${WRITTEN}" written HEX)
  file(READ "${EXPECTED}" expected HEX)
  if(NOT written STREQUAL expected)
    message(FATAL_ERROR "${WRITTEN} differs from ${EXPECTED}")
  endif()
endif()
