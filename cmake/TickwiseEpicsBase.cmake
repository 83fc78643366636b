# What the library, the IOCs and the tests need of EPICS Base, as three
# targets that mean the same with a full Base and without one:
#   tickwise::epics_headers   include path of the EPICS interfaces
#   tickwise::epics_libcom    libCom (time, sleep, IOC shell, generic registry)
#   tickwise::epics_registry  the function registry (registryFunctionAdd)
# and, with a full Base only:
#   tickwise::epics_ioc       what an IOC links: Base's IOC libraries, and
#                             QSRV with the pvAccess libraries where the
#                             Base has them (TICKWISE_EPICS_QSRV)
# With EPICS_BASE they point at that Base's headers, libCom and dbCore;
# without it, at the stand-in in base-standin/ over Debian's libCom.

if(EPICS_BASE)
  # A built Base for this host: what the library, the device support and
  # the IOCs' registration (Base's own dbdExpand.pl and
  # registerRecordDeviceDriver.pl) need of it, all named when missing.
  set(base_lib ${EPICS_BASE}/lib/${EPICS_HOST_ARCH})
  set(missing)
  foreach(file configure/CONFIG_BASE include/epicsTime.h include/dbAccess.h dbd/base.dbd
      lib/${EPICS_HOST_ARCH}/libCom.so lib/${EPICS_HOST_ARCH}/libdbCore.so
      lib/${EPICS_HOST_ARCH}/libdbRecStd.so lib/${EPICS_HOST_ARCH}/libca.so
      bin/${EPICS_HOST_ARCH}/dbdExpand.pl bin/${EPICS_HOST_ARCH}/registerRecordDeviceDriver.pl)
    if(NOT EXISTS "${EPICS_BASE}/${file}")
      list(APPEND missing ${file})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "EPICS_BASE=${EPICS_BASE} is not an EPICS Base built for "
      "${EPICS_HOST_ARCH}: it lacks ${missing}")
  endif()
  find_program(TICKWISE_PERL perl REQUIRED)

  add_library(tickwise_epics_headers INTERFACE)
  target_include_directories(tickwise_epics_headers INTERFACE
    ${EPICS_BASE}/include
    ${EPICS_BASE}/include/os/Linux
    ${EPICS_BASE}/include/compiler/gcc)
  find_library(EPICS_COM_LIBRARY Com PATHS ${base_lib} NO_DEFAULT_PATH REQUIRED)
  find_library(EPICS_DBCORE_LIBRARY dbCore PATHS ${base_lib} NO_DEFAULT_PATH REQUIRED)
  add_library(tickwise_epics_libcom INTERFACE)
  target_link_libraries(tickwise_epics_libcom INTERFACE ${EPICS_COM_LIBRARY} tickwise_epics_headers)
  add_library(tickwise_epics_registry INTERFACE)
  target_link_libraries(tickwise_epics_registry INTERFACE ${EPICS_DBCORE_LIBRARY} tickwise_epics_libcom)

  # tickwise_base_libs(VAR FILE MAKE_VARIABLE): the libraries that one of
  # Base's configure files lists in MAKE_VARIABLE, by path
  function(tickwise_base_libs var file make_var)
    file(STRINGS "${EPICS_BASE}/${file}" lines REGEX "^${make_var}[ \t]*\\+?=")
    set(paths)
    foreach(line ${lines})
      string(REGEX REPLACE "^${make_var}[ \t]*\\+?=[ \t]*" "" names "${line}")
      separate_arguments(names UNIX_COMMAND "${names}")
      foreach(name ${names})
        find_library(EPICS_${name}_LIBRARY ${name} PATHS ${base_lib} NO_DEFAULT_PATH REQUIRED)
        list(APPEND paths ${EPICS_${name}_LIBRARY})
      endforeach()
    endforeach()
    if(NOT paths)
      message(FATAL_ERROR "EPICS_BASE=${EPICS_BASE}: ${file} sets no ${make_var}")
    endif()
    set(${var} ${paths} PARENT_SCOPE)
  endfunction()

  # An IOC links what an IOC of Base's own build links:
  # $(EPICS_BASE_IOC_LIBS) (base_ioc_libs, which the device support links
  # too), and on a Base with QSRV (7.0 with its pvAccess bundle) also qsrv
  # and $(EPICS_BASE_PVA_CORE_LIBS), as Base's softIocPVA does.
  if(EXISTS ${EPICS_BASE}/configure/CONFIG_DATABASE_MODULE)
    tickwise_base_libs(base_ioc_libs configure/CONFIG_DATABASE_MODULE EPICS_BASE_IOC_LIBS)
  else()
    tickwise_base_libs(base_ioc_libs configure/CONFIG_BASE EPICS_BASE_IOC_LIBS)
  endif()
  add_library(tickwise_epics_ioc INTERFACE)
  set(TICKWISE_IOC_BASE_DBDS base.dbd)
  set(qsrv_parts dbd/qsrv.dbd dbd/PVAServerRegister.dbd lib/${EPICS_HOST_ARCH}/libqsrv.so
    cfg/CONFIG_PVACCESS_MODULE)
  set(qsrv_missing)
  foreach(file ${qsrv_parts})
    if(NOT EXISTS "${EPICS_BASE}/${file}")
      list(APPEND qsrv_missing ${file})
    endif()
  endforeach()
  if(qsrv_missing)
    set(TICKWISE_EPICS_QSRV OFF)
    list(JOIN qsrv_missing ", " qsrv_missing)
    message(STATUS "tickwise: this EPICS Base has no QSRV (no ${qsrv_missing}); "
      "its IOCs serve Channel Access only, without pvAccess")
  else()
    set(TICKWISE_EPICS_QSRV ON)
    find_library(EPICS_qsrv_LIBRARY qsrv PATHS ${base_lib} NO_DEFAULT_PATH REQUIRED)
    tickwise_base_libs(base_pva_libs cfg/CONFIG_PVACCESS_MODULE EPICS_BASE_PVA_CORE_LIBS)
    target_link_libraries(tickwise_epics_ioc INTERFACE ${EPICS_qsrv_LIBRARY} ${base_pva_libs})
    list(APPEND TICKWISE_IOC_BASE_DBDS PVAServerRegister.dbd qsrv.dbd)
    message(STATUS "tickwise: this EPICS Base has QSRV; its IOCs serve pvAccess too")
  endif()
  target_link_libraries(tickwise_epics_ioc INTERFACE ${base_ioc_libs} $<BUILD_INTERFACE:tickwise_epics_headers>)
  add_library(tickwise::epics_ioc ALIAS tickwise_epics_ioc)
else()
  add_subdirectory(${PROJECT_SOURCE_DIR}/base-standin ${PROJECT_BINARY_DIR}/base-standin)
endif()
add_library(tickwise::epics_headers ALIAS tickwise_epics_headers)
add_library(tickwise::epics_libcom ALIAS tickwise_epics_libcom)
add_library(tickwise::epics_registry ALIAS tickwise_epics_registry)
