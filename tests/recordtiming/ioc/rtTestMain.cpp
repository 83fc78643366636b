// The record-timing test IOC: runs the start-up script, then reads
// commands from standard input until "exit" or its end.
#include <epicsExit.h>
#include <iocsh.h>

int main(int argc, char *argv[])
{
    if (argc >= 2)
        iocsh(argv[1]);
    iocsh(NULL);
    epicsExit(0);
    return 0;
}
