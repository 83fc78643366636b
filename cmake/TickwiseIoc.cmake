# tickwise_add_ioc(TARGET [NAME name] [DBD file.dbd ...] [DBD_DIRS dir ...]
#                  [OUTPUT_DIR dir])
#
# Makes the executable TARGET an IOC of the EPICS Base that tickwise was
# built against, registered the way that Base's own build registers an
# IOC, by Base's own tools:
#   - dbdExpand.pl expands base.dbd, tickwise.dbd, tickwiseDevice.dbd,
#     tickwiseRecordTiming.dbd, on a
#     Base with QSRV also PVAServerRegister.dbd and qsrv.dbd (the pvAccess
#     server), and the DBD files given into OUTPUT_DIR/NAME.dbd (NAME
#     defaults to TARGET, OUTPUT_DIR to the current binary folder);
#   - registerRecordDeviceDriver.pl generates from it
#     NAME_registerRecordDeviceDriver(pdbbase), compiled into TARGET, which
#     is also a shell command of that name;
#   - TARGET links tickwiseDevice, tickwiseRecordTiming, tickwise and what an IOC of that Base
#     links (its IOC libraries; on a Base with QSRV, qsrv and pvAccess).
# The DBD files are looked up in DBD_DIRS, the current source folder,
# tickwise's dbd folder and Base's dbd/.  NAME_DBD is set, in the caller's
# scope, to the path of the expanded .dbd: the IOC loads it with
# dbLoadDatabase before it calls NAME_registerRecordDeviceDriver.
#   - envPaths, in the current binary folder, sets TICKWISE to tickwise's
#     share/tickwise (db/ and dbd/ laid out like a module's top), as the
#     envPaths of an IOC of the EPICS build does: a startup script run from
#     that folder reads it with "< envPaths" and loads
#     "$(TICKWISE)/db/contextTimer.db" wherever tickwise is installed.
#     NAME_ENV_PATHS is set to its path.
#
# Reads what the package (or tickwise's own build) set: tickwise_EPICS_BASE,
# tickwise_EPICS_HOST_ARCH, tickwise_PERL, tickwise_DBD_DIRS,
# tickwise_IOC_BASE_DBDS and tickwise_SHARE_DIR.
function(tickwise_add_ioc target)
  cmake_parse_arguments(IOC "" "NAME;OUTPUT_DIR" "DBD;DBD_DIRS" ${ARGN})
  if(IOC_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tickwise_add_ioc: unknown arguments ${IOC_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT tickwise_EPICS_BASE)
    message(FATAL_ERROR "tickwise_add_ioc(${target}): tickwise was built without a full EPICS "
      "Base (no -DEPICS_BASE), which an IOC with records needs")
  endif()
  if(NOT IOC_NAME)
    set(IOC_NAME ${target})
  endif()
  if(NOT IOC_OUTPUT_DIR)
    set(IOC_OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  get_filename_component(IOC_OUTPUT_DIR ${IOC_OUTPUT_DIR} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  set(tools ${tickwise_EPICS_BASE}/bin/${tickwise_EPICS_HOST_ARCH})
  set(dbd ${IOC_OUTPUT_DIR}/${IOC_NAME}.dbd)
  set(registration ${CMAKE_CURRENT_BINARY_DIR}/${IOC_NAME}_registerRecordDeviceDriver.cpp)

  set(dirs ${IOC_DBD_DIRS} ${CMAKE_CURRENT_SOURCE_DIR} ${tickwise_DBD_DIRS} ${tickwise_EPICS_BASE}/dbd)
  set(includes)
  foreach(dir ${dirs})
    get_filename_component(dir ${dir} ABSOLUTE)
    list(APPEND includes -I ${dir})
  endforeach()
  set(inputs ${tickwise_IOC_BASE_DBDS} tickwise.dbd tickwiseDevice.dbd tickwiseRecordTiming.dbd ${IOC_DBD})
  # Rebuilt when any input that is found changes.
  set(depends)
  foreach(input ${inputs})
    foreach(dir ${dirs})
      if(EXISTS ${dir}/${input})
        get_filename_component(path ${dir}/${input} ABSOLUTE)
        list(APPEND depends ${path})
        break()
      endif()
    endforeach()
  endforeach()

  add_custom_command(OUTPUT ${dbd}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${IOC_OUTPUT_DIR}
    COMMAND ${tickwise_PERL} ${tools}/dbdExpand.pl ${includes} -o ${dbd} ${inputs}
    DEPENDS ${depends}
    COMMENT "Expanding ${IOC_NAME}.dbd with EPICS Base's dbdExpand.pl"
    VERBATIM)
  add_custom_command(OUTPUT ${registration}
    COMMAND ${tickwise_PERL} ${tools}/registerRecordDeviceDriver.pl -o ${registration}
      ${dbd} ${IOC_NAME}_registerRecordDeviceDriver
    DEPENDS ${dbd}
    COMMENT "Generating ${IOC_NAME}_registerRecordDeviceDriver with EPICS Base's registerRecordDeviceDriver.pl"
    VERBATIM)
  target_sources(${target} PRIVATE ${registration})
  target_link_libraries(${target} PRIVATE tickwise::tickwiseDevice tickwise::tickwiseRecordTiming tickwise::tickwise tickwise::epics_ioc)
  set(env_paths ${CMAKE_CURRENT_BINARY_DIR}/envPaths)
  file(GENERATE OUTPUT ${env_paths} CONTENT
    "# Written by tickwise_add_ioc(${target}): where tickwise's db/ and dbd/ are.\nepicsEnvSet(\"TICKWISE\",\"${tickwise_SHARE_DIR}\")\n")
  set(${IOC_NAME}_DBD ${dbd} PARENT_SCOPE)
  set(${IOC_NAME}_ENV_PATHS ${env_paths} PARENT_SCOPE)
endfunction()
