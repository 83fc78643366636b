# What the library, the IOCs and the tests need of EPICS Base, as three
# targets that mean the same with a full Base and without one:
#   tickwise::epics_headers   include path of the EPICS interfaces
#   tickwise::epics_libcom    libCom (time, sleep, IOC shell, generic registry)
#   tickwise::epics_registry  the function registry (registryFunctionAdd)
# With EPICS_BASE they point at that Base's headers, libCom and dbCore;
# without it, at the stand-in in base-standin/ over Debian's libCom.

if(EPICS_BASE)
  if(NOT EXISTS "${EPICS_BASE}/include/epicsTime.h")
    message(FATAL_ERROR "EPICS_BASE=${EPICS_BASE} has no include/epicsTime.h")
  endif()
  add_library(tickwise_epics_headers INTERFACE)
  target_include_directories(tickwise_epics_headers INTERFACE
    ${EPICS_BASE}/include
    ${EPICS_BASE}/include/os/Linux
    ${EPICS_BASE}/include/compiler/gcc)
  find_library(EPICS_COM_LIBRARY Com PATHS ${EPICS_BASE}/lib/${EPICS_HOST_ARCH} NO_DEFAULT_PATH REQUIRED)
  find_library(EPICS_DBCORE_LIBRARY dbCore PATHS ${EPICS_BASE}/lib/${EPICS_HOST_ARCH} NO_DEFAULT_PATH REQUIRED)
  add_library(tickwise_epics_libcom INTERFACE)
  target_link_libraries(tickwise_epics_libcom INTERFACE ${EPICS_COM_LIBRARY} tickwise_epics_headers)
  add_library(tickwise_epics_registry INTERFACE)
  target_link_libraries(tickwise_epics_registry INTERFACE ${EPICS_DBCORE_LIBRARY} tickwise_epics_libcom)
else()
  add_subdirectory(${PROJECT_SOURCE_DIR}/base-standin ${PROJECT_BINARY_DIR}/base-standin)
endif()
add_library(tickwise::epics_headers ALIAS tickwise_epics_headers)
add_library(tickwise::epics_libcom ALIAS tickwise_epics_libcom)
add_library(tickwise::epics_registry ALIAS tickwise_epics_registry)
