# cmake -DTICKWISE_VERSION=X.Y.Z -DTICKWISE_SOVERSION=X.Y -DTICKWISE_SOURCE_DIR=... -P CheckVersion.cmake
#
# The project() VERSION is the module's one version number, and
# TICKWISE_SOVERSION its libraries' SONAME suffix.  The EPICS build cannot
# read CMakeLists.txt, so configure/CONFIG_SITE repeats both; this fails
# when they differ, or when CHANGELOG.md has no entry for the version.
foreach(var TICKWISE_VERSION TICKWISE_SOVERSION TICKWISE_SOURCE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckVersion.cmake: -D${var}=... is required")
  endif()
endforeach()

set(config_site ${TICKWISE_SOURCE_DIR}/configure/CONFIG_SITE)
file(READ ${config_site} text)
set(parts)
foreach(part MAJOR MINOR PATCH)
  if(NOT text MATCHES "\nTICKWISE_${part}_VERSION[ \t]*=[ \t]*([0-9]+)")
    message(FATAL_ERROR "${config_site} sets no TICKWISE_${part}_VERSION")
  endif()
  list(APPEND parts ${CMAKE_MATCH_1})
endforeach()
list(JOIN parts "." epics_version)
if(NOT epics_version STREQUAL TICKWISE_VERSION)
  message(FATAL_ERROR "configure/CONFIG_SITE has version ${epics_version}, "
    "CMakeLists.txt has ${TICKWISE_VERSION}: set both to the same number")
endif()
if(NOT text MATCHES "\nTICKWISE_SOVERSION[ \t]*=[ \t]*([0-9.]+)")
  message(FATAL_ERROR "${config_site} sets no TICKWISE_SOVERSION")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL TICKWISE_SOVERSION)
  message(FATAL_ERROR "configure/CONFIG_SITE has TICKWISE_SOVERSION ${CMAKE_MATCH_1}, "
    "CMakeLists.txt has ${TICKWISE_SOVERSION}: set both to the same number")
endif()

set(changelog ${TICKWISE_SOURCE_DIR}/CHANGELOG.md)
file(READ ${changelog} text)
string(REPLACE "." "\\." version_re "${TICKWISE_VERSION}")
if(NOT text MATCHES "\n## \\[?${version_re}\\]?")
  message(FATAL_ERROR "CHANGELOG.md has no \"## ${TICKWISE_VERSION}\" section")
endif()
message(STATUS "version ${TICKWISE_VERSION}, SONAME suffix ${TICKWISE_SOVERSION}: CMakeLists.txt, configure/CONFIG_SITE and CHANGELOG.md agree")
