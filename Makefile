# Makefile at the top of the tickwise module, for the EPICS build system.
#
#   make            builds the library, the device support and the example
#                   IOC of examples/epics-build-ioc/
#   make runtests   also builds and runs the module's tests (tickwiseTestApp)
#   make clean      removes the O.* build folders
#   make distclean  also removes what was installed into bin/ lib/ include/ dbd/
#
# This needs a configured EPICS Base (configure/RELEASE.local) and never
# CMake.  The CMake build lives in build*/ folders and does not read or
# write anything of the EPICS build.
TOP = .
include $(TOP)/configure/CONFIG

# Directories to build
DIRS += configure
DIRS += src
DIRS += device
DIRS += recordtiming
DIRS += examples
DIRS += tickwiseTestApp

# The build order is controlled by these dependency rules:
src_DEPEND_DIRS = configure
device_DEPEND_DIRS = src
recordtiming_DEPEND_DIRS = src
examples_DEPEND_DIRS = src device recordtiming
tickwiseTestApp_DEPEND_DIRS = src

include $(TOP)/configure/RULES_TOP
