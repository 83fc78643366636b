// tickwiseIoc: an IOC shell with libtickwise registered.
//
//   tickwiseIoc [SCRIPT ...]
//
// Registers everything named in the module's database definition, runs each
// startup script through the IOC shell in turn, then the interactive shell
// when standard input is a terminal.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <iocsh.h>

extern "C" int tickwiseIoc_registerRecordDeviceDriver(void);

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

    tickwiseIoc_registerRecordDeviceDriver();

    for (int i = 1; i < argc; ++i)
        iocsh(argv[i]);
    if (isatty(STDIN_FILENO))
        iocsh(NULL);
    fflush(stdout);
    return 0;
}
