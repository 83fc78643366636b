// tickwiseIoc: an IOC with libtickwise registered.
//
//   tickwiseIoc [SCRIPT ...]
//
// Registers the module, runs each startup script through the IOC shell in
// turn, then the interactive shell when standard input is a terminal.
//
// Built against a full EPICS Base (TICKWISE_IOC_SHARE_FROM_BIN defined) it
// is a whole IOC: before the first script it loads its database
// definition, share/tickwise/dbd/tickwiseIoc.dbd (Base's record types and
// device support, the module's, and QSRV's where the Base has it), from
// the folder above its own, runs the registration Base's tools generated
// from it, and sets TICKWISE to that share/tickwise folder unless it is
// set, so that scripts load the template as IOCs of the EPICS build do:
//   dbLoadRecords("$(TICKWISE)/db/contextTimer.db", "P=...,NAME=...")
// Scripts then call iocInit.  Otherwise (the stand-in for Base, which has
// no record support) it is the IOC shell with the module's commands.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libgen.h>
#include <string>
#include <unistd.h>

#include <iocsh.h>

#ifdef TICKWISE_IOC_SHARE_FROM_BIN
// The record support table's typed form; the untyped one is deprecated in
// 7.0 (3.15 knows only that one and ignores this).
#define USE_TYPED_RSET
#include <dbAccessDefs.h>
#include <envDefs.h>
#include <epicsExit.h>

extern "C" int tickwiseIoc_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

// The folder of share/tickwise as seen from this executable's folder; empty
// when the executable's path cannot be read.
std::string shareFolder()
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return std::string();
    exe[n] = '\0';
    const std::string share = std::string(dirname(exe)) + "/" + TICKWISE_IOC_SHARE_FROM_BIN;
    // Without the "bin/.." the IOC's messages and $(TICKWISE) are easier to read.
    char *real = realpath(share.c_str(), NULL);
    const std::string result = real ? real : share;
    free(real);
    return result;
}

// Loads the IOC's database definition and registers what it names; false,
// with one line on standard error, when that fails.
bool registerIoc()
{
    const std::string share = shareFolder();
    if (share.empty()) {
        fprintf(stderr, "tickwiseIoc: cannot read /proc/self/exe: %s\n", strerror(errno));
        return false;
    }
    const std::string dbd = share + "/dbd/tickwiseIoc.dbd";
    if (access(dbd.c_str(), R_OK) != 0) {
        fprintf(stderr, "tickwiseIoc: cannot read its database definition '%s': %s\n",
                dbd.c_str(), strerror(errno));
        return false;
    }
    if (dbLoadDatabase(dbd.c_str(), NULL, NULL) != 0) {
        fprintf(stderr, "tickwiseIoc: cannot load its database definition '%s'\n", dbd.c_str());
        return false;
    }
    tickwiseIoc_registerRecordDeviceDriver(pdbbase);
    if (!getenv("TICKWISE"))
        epicsEnvSet("TICKWISE", share.c_str());
    return true;
}

}  // namespace
#else
extern "C" int tickwiseIoc_registerRecordDeviceDriver(void);
#endif

int main(int argc, char *argv[])
{
    // Check every script before running any, so a typo in the last one does
    // not leave the first half of a start-up done.
    for (int i = 1; i < argc; ++i) {
        if (access(argv[i], R_OK) != 0) {
            fprintf(stderr, "tickwiseIoc: cannot read startup script '%s': %s\n", argv[i],
                    strerror(errno));
            return 1;
        }
    }

#ifdef TICKWISE_IOC_SHARE_FROM_BIN
    if (!registerIoc())
        return 1;
#else
    tickwiseIoc_registerRecordDeviceDriver();
#endif

    for (int i = 1; i < argc; ++i)
        iocsh(argv[i]);
    if (isatty(STDIN_FILENO))
        iocsh(NULL);
    fflush(stdout);
#ifdef TICKWISE_IOC_SHARE_FROM_BIN
    // Stops the servers and the scan threads that iocInit started.
    epicsExit(0);
#endif
    return 0;
}
