/*
 * Writes script lines to a temporary file, runs the IOC executable on it and sorts the standard
 * output by the script line that caused it. runIoc puts the preamble ahead of the script, then
 * works on the result in a fixed order: closing prompt, error markers, preamble output, and last
 * the split into blocks. The split treats whatever is left as output of the script, so the
 * dropping has to come before it.
 */
#include "IocRunner.h"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

#ifndef TICKWISE_IOC_PATH
#error "TICKWISE_IOC_PATH must name the tickwiseIoc executable"
#endif

namespace {

// A variable set to the empty string counts as unset, so callers fall back to their defaults.
const char *nonEmptyEnv(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value ? value : nullptr;
}

std::vector<std::string> readPreamble()
{
    std::vector<std::string> lines;
    if (const char *path = nonEmptyEnv("TICKWISE_TEST_IOC_PREAMBLE")) {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::string iocPath()
{
    const char *other = nonEmptyEnv("TICKWISE_TEST_IOC");
    return other ? other : TICKWISE_IOC_PATH;
}

std::vector<std::string> preloadEnvironment(const std::string &library)
{
    std::vector<std::string> env{"LD_PRELOAD=" + library};
#if defined(__SANITIZE_ADDRESS__)
    // The preloaded library comes before AddressSanitizer's runtime.
    const char *options = std::getenv("ASAN_OPTIONS");
    // Options already set are kept in front: "a=1" becomes "a=1:verify_asan_link_order=0".
    env.push_back(std::string("ASAN_OPTIONS=") + (options ? std::string(options) + ":" : "") +
                  "verify_asan_link_order=0");
#endif
    return env;
}

std::string withoutShellErrorMarker(const std::string &line)
{
    static const std::string marker = "\x1b[31;1mERROR\x1b[0m ";
    if (line.compare(0, marker.size(), marker) == 0)
        return line.substr(marker.size());
    return line;
}

std::string IocRun::shellError(int lineNo, const std::string &message) const
{
    const std::string name = scriptPath.substr(scriptPath.find_last_of('/') + 1);
    return name + " line " + std::to_string(preambleLines + lineNo) + ": " + message;
}

IocRun runIoc(const std::vector<std::string> &scriptLines, int timeoutSeconds,
              const std::vector<std::string> &envAdd)
{
    IocRun result;
    result.scriptPath = makeTempFile("tickwise-script");
    const std::vector<std::string> preamble = readPreamble();
    result.preambleLines = static_cast<int>(preamble.size());
    {
        std::ofstream script(result.scriptPath);
        for (const auto &line : preamble)
            script << line << '\n';
        for (const auto &line : scriptLines)
            script << line << '\n';
    }
    // An IOC made by makeBaseApp.pl runs the interactive shell after the
    // script, which on an empty standard input prints one prompt: ours, so
    // it can be told from the output.
    static const std::string prompt = "tickwise-test-ioc> ";
    std::vector<std::string> env = envAdd;
    if (nonEmptyEnv("TICKWISE_TEST_IOC"))
        env.push_back("IOCSH_PS1=" + prompt);
    // Assigns only the ProcessResult part, so scriptPath and preambleLines set above survive.
    static_cast<ProcessResult &>(result) =
        runProgram({iocPath(), result.scriptPath}, timeoutSeconds, env);
    // Only the file goes; scriptPath keeps its text because shellError builds messages from it.
    unlink(result.scriptPath.c_str());
    if (nonEmptyEnv("TICKWISE_TEST_IOC") && !result.out.empty() && result.out.back() == prompt)
        result.out.pop_back();
    for (auto &line : result.err)
        line = withoutShellErrorMarker(line);

    // The shell echoes every line but blank ones, which get empty blocks.
    auto blank = [](const std::string &line) {
        return line.find_first_not_of(" \t") == std::string::npos;
    };
    // What the preamble printed, up to the echo of its last line, is no
    // part of the run under test.
    size_t first = 0;
    // Each search resumes after the previous echo, so repeated preamble lines match in turn. If an
    // echo never appears, first reaches the end and the whole output is dropped.
    for (size_t echoed = 0; echoed < preamble.size(); ++echoed) {
        if (blank(preamble[echoed]))
            continue;
        while (first < result.out.size() && result.out[first] != preamble[echoed])
            ++first;
        if (first < result.out.size())
            ++first;
    }
    result.out.erase(result.out.begin(), result.out.begin() + first);
    size_t next = 0;  // the script line whose echo comes next
    for (const auto &line : result.out) {
        // For the script "a", "", "b", the echo of "a" opens block 0. Next, echoed skips from 1 to
        // 2, and the echo of "b" opens block 1, left empty, and block 2. Blocks are added only at
        // an echo, so a run that stops early has fewer blocks than script lines.
        size_t echoed = next;
        while (echoed < scriptLines.size() && blank(scriptLines[echoed]))
            ++echoed;
        if (echoed < scriptLines.size() && line == scriptLines[echoed]) {
            for (; next <= echoed; ++next)
                result.blocks.emplace_back();
        } else if (result.blocks.empty()) {
            result.preamble.push_back(line);
        } else {
            result.blocks.back().push_back(line);
        }
    }
    return result;
}

ProcessResult runIocArgs(const std::vector<std::string> &args, int timeoutSeconds)
{
    std::vector<std::string> argv{iocPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, timeoutSeconds);
}
