// Captures what the process writes to standard output and standard error
// (file descriptors 1 and 2, so std::cout, std::cerr and printf alike)
// between construction and stop().  Not for use from several threads.  A
// sanitizer's report meanwhile goes to the real standard error, so that
// one that stops the program stays in sight.
#pragma once

#include <string>
#include <vector>

class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;

    // Restores the streams; afterwards out() and err() hold the lines.
    void stop();

    const std::vector<std::string> &out() const { return m_out; }
    const std::vector<std::string> &err() const { return m_err; }

private:
    struct Redirect {
        int fd;
        int saved;
        std::string path;
    };
    Redirect m_stdout, m_stderr;
    bool m_active;
    std::vector<std::string> m_out, m_err;
};

// The lines of a text, or of a file, without their newlines.
std::vector<std::string> splitLines(const std::string &text);
std::vector<std::string> readLines(const std::string &path);
