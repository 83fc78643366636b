#include "OutputCapture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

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
