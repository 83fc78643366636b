/* The example IOC's main program: the startup script named as the first
 * argument, then the interactive IOC shell until "exit". */
#include "epicsExit.h"
#include "epicsThread.h"
#include "iocsh.h"

int main(int argc, char *argv[])
{
    if (argc >= 2) {
        iocsh(argv[1]);
        /* Let threads started by the script print before the prompt. */
        epicsThreadSleep(0.2);
    }
    iocsh(NULL);
    epicsExit(0);
    return 0;
}
