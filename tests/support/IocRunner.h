// Runs build/bin/tickwiseIoc on a startup script and collects what it
// printed, stream by stream.
//
// Another IOC executable may stand in for tickwiseIoc (an IOC application
// made with Base's makeBaseApp.pl, say): TICKWISE_TEST_IOC names it, and
// TICKWISE_TEST_IOC_PREAMBLE a file of script lines that every script then
// starts with (loading its dbd, running its registration).  The preamble's
// echo and output are dropped, and line numbers count from the script.  The IOC shell echoes each script line to
// standard output before running it; runIoc() uses the echoes to split
// standard output into one block per script line.
#pragma once

#include "ProcessRunner.h"

#include <string>
#include <vector>

struct IocRun : ProcessResult {
    std::string scriptPath;  // as the shell names it in its messages
    int preambleLines = 0;   // lines of TICKWISE_TEST_IOC_PREAMBLE before the script
    // blocks[i]: the standard output lines printed by script line i, echo
    // excluded.  Lines before the first echo are in preamble.
    std::vector<std::string> preamble;
    std::vector<std::vector<std::string>> blocks;

    // The line the shell prints on standard error about script line lineNo
    // (1-based): "<script file name> line <lineNo>: <message>".
    std::string shellError(int lineNo, const std::string &message) const;
};

// A shell error line without the marker that newer Bases put before it
// (R7.0.8.1: a red "ERROR" and a blank); other lines come back unchanged.
std::string withoutShellErrorMarker(const std::string &line);

// Runs tickwiseIoc on a script made of these lines.  Its standard error
// lines come without the shell's error marker.
IocRun runIoc(const std::vector<std::string> &scriptLines, int timeoutSeconds = 120,
              const std::vector<std::string> &envAdd = {});

// Runs tickwiseIoc with exactly these arguments.
ProcessResult runIocArgs(const std::vector<std::string> &args, int timeoutSeconds = 120);

// The environment entries that make tickwiseIoc load this shared library
// first (LD_PRELOAD), for records that exist before the shell starts.
std::vector<std::string> preloadEnvironment(const std::string &library);

// The path of the IOC executable under test: tickwiseIoc, or the one that
// TICKWISE_TEST_IOC names.
std::string iocPath();
