// Runs a program with standard input from /dev/null and collects its exit
// code and output, stream by stream.  A sanitizer report on the child's
// standard error fails the calling test.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int exitCode = -1;  // -1 if it did not exit normally (killed, crashed)
    int signal = 0;     // the signal that ended it, if any
    std::vector<std::string> out;
    std::vector<std::string> err;
};

// argv[0] is the program's path.  timeoutSeconds bounds the run: a program
// still running then is killed by SIGALRM.  envAdd entries ("NAME=VALUE")
// are added to the environment of the child.
ProcessResult runProgram(const std::vector<std::string> &argv, int timeoutSeconds = 120,
                         const std::vector<std::string> &envAdd = {});

// A new empty file under /tmp; the caller removes it.
std::string makeTempFile(const char *stem);
