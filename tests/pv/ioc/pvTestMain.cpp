// The PV test IOC: runs the start-up script, then reads commands from
// standard input until "exit" or its end.
#include <cstdio>

#include <epicsExit.h>
#include <iocsh.h>

int main(int argc, char *argv[])
{
    // The tests read standard output and error merged from one pipe: a
    // block-buffered standard output would let a line of standard error
    // (Base's errlog on some releases) land in the middle of an echoed
    // command.
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (argc >= 2)
        iocsh(argv[1]);
    iocsh(NULL);
    epicsExit(0);
    return 0;
}
