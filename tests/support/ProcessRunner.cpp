/*
 * Runs a child process with its output streams sent to two temporary files, waits for it to end,
 * then reads the files back as lines and deletes them. Since the child writes to files and not to
 * pipes, the parent can wait first and read afterwards without a full pipe stalling the child. The
 * error lines are searched last, once the result is complete.
 */
#include "ProcessRunner.h"

#include "OutputCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

std::string makeTempFile(const char *stem)
{
    std::string name = std::string("/tmp/") + stem + "-XXXXXX";
    const int fd = mkstemp(&name[0]);
    if (fd < 0)
        throw std::runtime_error("makeTempFile: mkstemp failed");
    close(fd);
    return name;
}

ProcessResult runProgram(const std::vector<std::string> &argv, int timeoutSeconds,
                         const std::vector<std::string> &envAdd)
{
    const std::string outPath = makeTempFile("tickwise-out");
    const std::string errPath = makeTempFile("tickwise-err");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("runProgram: fork failed");
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
        const int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // putenv keeps the pointer it is given; the strings in envAdd stay alive until execv
        // replaces the process.
        for (const auto &entry : envAdd)
            putenv(const_cast<char *>(entry.c_str()));
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        alarm(timeoutSeconds);  // pending alarms survive exec
        execv(args[0], args.data());
        // Reached only when execv fails: the caller then sees exit code 127. _exit skips the exit
        // handlers and buffered output that fork copied from the parent.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    ProcessResult result;
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.out = readLines(outPath);
    result.err = readLines(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    // A sanitizer report from the child fails the test, whatever it checks.
    for (const auto &line : result.err) {
        if (line.find("Sanitizer") != std::string::npos || line.find("runtime error:") != std::string::npos) {
            ADD_FAILURE() << argv[0] << ": sanitizer report: " << line;
            break;
        }
    }
    return result;
}
