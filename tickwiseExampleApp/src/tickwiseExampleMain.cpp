/* tickwiseExampleMain.cpp: the IOC's main program.
 *
 * Runs the startup script given as the first argument, then the
 * interactive IOC shell. */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <stdio.h>

#include "epicsExit.h"
#include "epicsThread.h"
#include "iocsh.h"

int main(int argc, char *argv[])
{
    if (argc >= 2) {
        iocsh(argv[1]);
        epicsThreadSleep(.2);
    }
    iocsh(NULL);
    epicsExit(0);
    return 0;
}
