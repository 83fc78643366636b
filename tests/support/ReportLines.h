// Expected output lines of the registry reports and the overhead
// self-test.
#pragma once

#include "ClockTestSupport.h"

#include <regex>
#include <string>
#include <vector>

namespace reportLines {

// One expected line: it begins with prefix and ends with suffix, both
// literal, and what lies between matches pattern.  Long or odd names stay
// out of the regular expressions.
struct Line {
    Line(const char *p) : pattern(p) {}
    Line(const std::string &p) : pattern(p) {}
    Line(const std::string &pre, const std::string &p, const std::string &suf)
        : prefix(pre), pattern(p), suffix(suf)
    {
    }

    bool matches(const std::string &line) const
    {
        if (line.size() < prefix.size() + suffix.size() ||
            line.compare(0, prefix.size(), prefix) != 0 ||
            line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0)
            return false;
        const std::string middle =
            line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
        return std::regex_match(middle, std::regex(pattern));
    }

    std::string prefix, pattern, suffix;
};

// As many lines as expected, each matching its own.
inline bool allMatch(const std::vector<Line> &want, const std::vector<std::string> &lines)
{
    if (want.size() != lines.size())
        return false;
    for (size_t i = 0; i < want.size(); ++i)
        if (!want[i].matches(lines[i]))
            return false;
    return true;
}

inline std::vector<Line> operator+(std::vector<Line> a, const std::vector<Line> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string sci3 = R"(\d\.\d{3}e[-+]\d\d)", sci4 = R"(\d\.\d{4}e[-+]\d\d)";

// A count as the reports write it, right-aligned in 7 columns.
inline std::string count7(unsigned int count)
{
    const std::string text = std::to_string(count);
    return std::string(text.size() < 7 ? 7 - text.size() : 0, ' ') + text;
}
const std::string anyCount = R"( *\d+)";

// The line of ShowContextTimer for a record.
inline Line showOne(const std::string &name, unsigned int count)
{
    const std::string padded = name + std::string(name.size() < 60 ? 60 - name.size() : 0, ' ');
    return Line(padded + ": CUM=",
                sci3 + "sec, MAX=" + sci3 + "sec, MIN=" + sci4 + "sec, AVG=" + sci4 +
                    "sec, Cnt=" + count7(count) + R"(, Rate = +\d+\.\d\dHz)",
                "");
}

// The line of ShowAllContextTimers for a record; countPattern is count7()
// of the count or anyCount.
inline Line showAll(const std::string &name, const std::string &countPattern)
{
    return Line("CUM = ",
                sci3 + "sec, MAX = " + sci3 + "sec, MIN = " + sci4 + "sec, AVG = " + sci4 +
                    "sec, Cnt = " + countPattern + R"(, Rate = +\d+\.\d\dHz, context = )",
                name);
}

inline Line showAll(const std::string &name, unsigned int count)
{
    return showAll(name, count7(count));
}

// The patterns of what testTimerOverhead prints; with calibrates, the
// calibration summary that the run's first conversion prints.
inline std::vector<std::string> overheadPatterns(const std::string &loops, bool calibrates = false)
{
    const std::string avg = "Avg for " + loops + " loops = " + clockLines::number + " ns";
    std::vector<std::string> lines{"test of GetHiResTicks\\(\\): " + loops + " loops \\.\\.\\."};
    if (calibrates)
        lines.insert(lines.end(), clockLines::summary().begin(), clockLines::summary().end());
    lines.insert(lines.end(), {avg, "test of ContextTimer: " + loops + " loops \\.\\.\\.", avg});
    return lines;
}

// What testTimerOverhead prints once the clock is calibrated.
inline std::vector<Line> overheadLines(const std::string &loops)
{
    const std::vector<std::string> patterns = overheadPatterns(loops);
    return std::vector<Line>(patterns.begin(), patterns.end());
}

}  // namespace reportLines
