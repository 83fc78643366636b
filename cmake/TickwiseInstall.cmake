# Install rules and packaging of tickwise.
#
# cmake --install puts the library with its SONAME links, the public
# headers under include/tickwise/, the .dbd files, tickwiseIoc, the CMake
# package (find_package(tickwise): tickwise::tickwise,
# tickwise_add_registration(), tickwise_add_ioc()) and pkg-config files, and
# with a full Base also the device support with its templates and record
# timing.  docs/building.md lists every installed file;
# tests/docs/check-installed-files holds an install to that list.
#
# The version of everything is the project() VERSION.

include(CMakePackageConfigHelpers)

if(CMAKE_BINARY_DIR STREQUAL CMAKE_SOURCE_DIR)
  message(FATAL_ERROR "tickwise: build in a folder of its own (cmake -S . -B build); "
    "an in-source build would mix with the EPICS build's bin/, lib/ and include/.")
endif()

set(tickwise_include_dirs ${TICKWISE_INSTALL_INCLUDEDIR})

# The public headers, by absolute path (the property is read relative to the
# folder that installs the target).
set(tickwise_headers)
foreach(header HiResTime.h ContextTimerMax.h ContextTimer.h DurationDistribution.h ContextTimerTrace.h)
  if(EXISTS ${PROJECT_SOURCE_DIR}/src/${header})
    list(APPEND tickwise_headers ${PROJECT_SOURCE_DIR}/src/${header})
  endif()
endforeach()
set_property(TARGET tickwise PROPERTY PUBLIC_HEADER ${tickwise_headers})

install(TARGETS tickwise EXPORT tickwiseTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${TICKWISE_INSTALL_INCLUDEDIR}
  INCLUDES DESTINATION ${tickwise_include_dirs})

install(FILES ${TICKWISE_DBD} DESTINATION ${TICKWISE_INSTALL_DBDDIR})
install(TARGETS tickwiseIoc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS dbdToRegistration EXPORT tickwiseTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tickwise)
install(FILES ${PROJECT_SOURCE_DIR}/tools/dbdToRegistration/TickwiseRegistration.cmake DESTINATION ${TICKWISE_INSTALL_CMAKEDIR})

# tickwise_add_ioc(), which without a full Base says that it needs one.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/TickwiseIoc.cmake DESTINATION ${TICKWISE_INSTALL_CMAKEDIR})
if(EPICS_BASE)
  # What an IOC links of Base, as tickwise::epics_ioc.
  set_target_properties(tickwise_epics_ioc PROPERTIES EXPORT_NAME epics_ioc)
  install(TARGETS tickwise_epics_ioc EXPORT tickwiseTargets)
endif()

if(NOT EPICS_BASE)
  # Without a full Base, a consumer compiles against our EPICS declarations
  # and takes registryFunctionAdd from our registry (libCom has none).
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/base-standin/include/
    DESTINATION ${TICKWISE_INSTALL_INCLUDEDIR}/epics
    FILES_MATCHING PATTERN "*.h")
  # Exported as tickwise::epics_registry, with libCom behind it.
  set_target_properties(tickwise_epics_registry PROPERTIES EXPORT_NAME epics_registry)
  set_target_properties(tickwise_epics_libcom PROPERTIES EXPORT_NAME epics_libcom)
  set_target_properties(tickwise_epics_headers PROPERTIES EXPORT_NAME epics_headers)
  install(TARGETS tickwise_epics_registry tickwise_epics_libcom tickwise_epics_headers
    EXPORT tickwiseTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

install(EXPORT tickwiseTargets
  NAMESPACE tickwise::
  FILE tickwiseTargets.cmake
  DESTINATION ${TICKWISE_INSTALL_CMAKEDIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tickwiseConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tickwiseConfig.cmake
  INSTALL_DESTINATION ${TICKWISE_INSTALL_CMAKEDIR}
  PATH_VARS TICKWISE_INSTALL_DBDDIR TICKWISE_INSTALL_DBDIR TICKWISE_INSTALL_SHAREDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tickwiseConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/tickwiseConfig.cmake
  ${PROJECT_BINARY_DIR}/tickwiseConfigVersion.cmake
  DESTINATION ${TICKWISE_INSTALL_CMAKEDIR})

# pkg-config: the prefix is found from where tickwise.pc lies, so that
# "cmake --install --prefix", DESTDIR and moving the tree all work.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  message(FATAL_ERROR "tickwise: CMAKE_INSTALL_LIBDIR must be relative to the prefix, not ${CMAKE_INSTALL_LIBDIR}")
endif()
# RELATIVE_PATH ends a path of only ".." steps with a slash; the variables
# below add their own.
file(RELATIVE_PATH TICKWISE_PC_TO_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" TICKWISE_PC_TO_PREFIX "${TICKWISE_PC_TO_PREFIX}")
# Cflags and Libs carry what a program needs of EPICS as well (see
# src/CMakeLists.txt): a full Base's include folders, libraries and run path;
# or the function registry, libCom and our declarations after all else.
if(EPICS_BASE)
  get_target_property(base_includes tickwise_epics_headers INTERFACE_INCLUDE_DIRECTORIES)
  list(TRANSFORM base_includes PREPEND "-I")
  list(JOIN base_includes " " base_cflags)
  get_filename_component(base_libdir ${EPICS_COM_LIBRARY} DIRECTORY)
  set(TICKWISE_PC_CFLAGS "-I\${includedir} ${base_cflags}")
  set(TICKWISE_PC_EPICS_LIBS "-L${base_libdir} -ldbCore -lCom -Wl,-rpath,${base_libdir}")
else()
  get_filename_component(com_libdir ${EPICS_COM_LIBRARY} DIRECTORY)
  set(TICKWISE_PC_CFLAGS "-I\${includedir} -idirafter \${includedir}/epics")
  set(TICKWISE_PC_EPICS_LIBS "-L\${libdir} -ltickwise_epics_registry -L${com_libdir} -lCom")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tickwise.pc.in ${PROJECT_BINARY_DIR}/tickwise.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tickwise.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(EPICS_BASE)
  # tickwiseDevice.pc: the device support with what an IOC links of Base
  # (its IOC libraries; QSRV's are in the variable qsrv_libs, for IOCs that
  # register the pvAccess server).
  set(pc_ioc_libs)
  foreach(lib ${base_ioc_libs})
    get_filename_component(name ${lib} NAME_WE)
    string(REGEX REPLACE "^lib" "-l" name ${name})
    list(APPEND pc_ioc_libs ${name})
  endforeach()
  list(JOIN pc_ioc_libs " " TICKWISE_PC_IOC_LIBS)
  set(TICKWISE_PC_QSRV_LIBS "")
  if(TICKWISE_EPICS_QSRV)
    set(pc_qsrv_libs)
    foreach(lib ${EPICS_qsrv_LIBRARY} ${base_pva_libs})
      get_filename_component(name ${lib} NAME_WE)
      string(REGEX REPLACE "^lib" "-l" name ${name})
      list(APPEND pc_qsrv_libs ${name})
    endforeach()
    list(JOIN pc_qsrv_libs " " TICKWISE_PC_QSRV_LIBS)
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/tickwiseDevice.pc.in ${PROJECT_BINARY_DIR}/tickwiseDevice.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/tickwiseDevice.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
