# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DCASE=... [-DEPICS_BASE=...] -P CheckConfigure.cmake
#
# Configures the project in a folder of its own, as a user would, and checks
# what the configuration says about the Base given:
#   CASE=not-a-base   EPICS_BASE is a folder with only a Base's headers: the
#                     configuration fails, naming each part it lacks
#   CASE=qsrv-ON      the Base (EPICS_BASE) has QSRV: configured, one line
#                     says the IOCs serve pvAccess too
#   CASE=qsrv-OFF     the Base has none: configured, one line says the IOCs
#                     serve Channel Access only
foreach(var SOURCE_DIR WORK_DIR CASE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckConfigure.cmake: -D${var}=... is required")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

if(CASE STREQUAL "not-a-base")
  set(EPICS_BASE ${WORK_DIR}/base)
  file(WRITE ${EPICS_BASE}/include/epicsTime.h "")
  file(WRITE ${EPICS_BASE}/dbd/base.dbd "")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -DEPICS_BASE=${EPICS_BASE}
    -DTICKWISE_BUILD_TESTS=OFF -DTICKWISE_BUILD_BENCHMARKS=OFF
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \t\r\n]+" " " text "${out} ${err}")
# A ";" would split the matches into list items.
string(REPLACE ";" "." text "${text}")

# expect(REGEX TIMES): the configuration's output matches REGEX that often
# (REGEX has no ";", which would split it: "." stands for one, as in the text)
function(expect regex times)
  string(REGEX MATCHALL "${regex}" found "${text}")
  list(LENGTH found n)
  if(NOT n EQUAL times)
    message(FATAL_ERROR "expected ${times} x \"${regex}\", found ${n} in:\n${out}\n${err}")
  endif()
endfunction()

if(CASE STREQUAL "not-a-base")
  if(result EQUAL 0)
    message(FATAL_ERROR "configured against ${EPICS_BASE}, which is no built Base:\n${out}")
  endif()
  expect("EPICS_BASE=${EPICS_BASE} is not an EPICS Base built for linux-x86_64: it lacks configure/CONFIG_BASE, include/dbAccess.h, lib/linux-x86_64/libCom.so, lib/linux-x86_64/libdbCore.so, lib/linux-x86_64/libdbRecStd.so, lib/linux-x86_64/libca.so, bin/linux-x86_64/dbdExpand.pl, bin/linux-x86_64/registerRecordDeviceDriver.pl" 1)
elseif(CASE MATCHES "^qsrv-(ON|OFF)$")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "configuring against ${EPICS_BASE} failed:\n${out}\n${err}")
  endif()
  expect("tickwise: this EPICS Base has (no )?QSRV" 1)
  if(CASE STREQUAL "qsrv-OFF")
    expect("tickwise: this EPICS Base has no QSRV \\(no [^)]*\\). its IOCs serve Channel Access only, without pvAccess" 1)
  else()
    expect("tickwise: this EPICS Base has QSRV. its IOCs serve pvAccess too" 1)
  endif()
else()
  message(FATAL_ERROR "CheckConfigure.cmake: unknown CASE ${CASE}")
endif()
message(STATUS "configuration (${CASE}): as expected")
file(REMOVE_RECURSE ${WORK_DIR})
