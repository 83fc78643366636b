#include "OutputCapture.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

// Where a sanitizer writes its report; only the sanitizers' run-time
// defines it.
extern "C" void __sanitizer_set_report_fd(void *fd) __attribute__((weak));

namespace {

// A sanitizer that stops the program while its standard error is captured
// would leave its report in the capture's file: it goes to the real
// standard error meanwhile.
void sendSanitizerReportsTo(int fd)
{
    if (__sanitizer_set_report_fd)
        __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(fd)));
}

}  // namespace

std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> readLines(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return splitLines(text.str());
}

OutputCapture::OutputCapture() : m_active(true)
{
    std::cout.flush();
    std::cerr.flush();
    fflush(stdout);
    fflush(stderr);
    for (Redirect *r : {&m_stdout, &m_stderr}) {
        r->fd = r == &m_stdout ? 1 : 2;
        char name[] = "/tmp/tickwise-capture-XXXXXX";
        const int tmp = mkstemp(name);
        if (tmp < 0)
            throw std::runtime_error("OutputCapture: mkstemp failed");
        r->path = name;
        r->saved = dup(r->fd);
        dup2(tmp, r->fd);
        close(tmp);
    }
    sendSanitizerReportsTo(m_stderr.saved);
}

void OutputCapture::stop()
{
    if (!m_active)
        return;
    m_active = false;
    std::cout.flush();
    std::cerr.flush();
    fflush(stdout);
    fflush(stderr);
    sendSanitizerReportsTo(2);
    for (Redirect *r : {&m_stdout, &m_stderr}) {
        dup2(r->saved, r->fd);
        close(r->saved);
        (r == &m_stdout ? m_out : m_err) = readLines(r->path);
        unlink(r->path.c_str());
    }
}

OutputCapture::~OutputCapture()
{
    stop();
}
