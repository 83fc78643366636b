// Expected output lines of the registry reports and the overhead
// self-test, and the states of std::cout that must not change them.
#pragma once

#include "ClockTestSupport.h"

#include <functional>
#include <iomanip>
#include <locale>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace reportLines {

using lineMatch::exactly;
using lineMatch::Line;
using lineMatch::operator+;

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

// The record names of ShowAllContextTimers lines, in order; a line without
// a name gives an empty one.
inline std::vector<std::string> contextNames(const std::vector<std::string> &lines)
{
    static const std::string marker = "Hz, context = ";
    std::vector<std::string> names;
    for (const auto &line : lines) {
        const auto at = line.find(marker);
        names.push_back(at == std::string::npos ? std::string() : line.substr(at + marker.size()));
    }
    return names;
}

// The lines of ListContextTimers: its heading, the line of a record whose
// name the list writes as listedName, and its last line.
const std::string listHeading = "     count  enabled  distribution  name";

inline std::string listLine(unsigned long long count, bool enabled, bool distribution,
                            const std::string &listedName)
{
    std::string text = std::to_string(count);
    text.insert(0, text.size() < 10 ? 10 - text.size() : 0, ' ');
    text += enabled ? "  yes      " : "  no       ";
    text += distribution ? "on            " : "off           ";
    return text + listedName;
}

inline std::string listSummary(size_t timers)
{
    return std::to_string(timers) + (timers == 1 ? " context timer" : " context timers");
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

// A state of std::cout that a caller may leave behind.
struct HostileState {
    const char *label;
    std::function<void(std::ostream &)> apply;
};

inline void PrintTo(const HostileState &h, std::ostream *os)
{
    *os << h.label;
}

// Groups digits by one with a quote and writes a decimal comma.
struct OddPunctuation : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '\''; }
    std::string do_grouping() const override { return "\1"; }
};

inline const std::vector<HostileState> &hostileStates()
{
    static const std::vector<HostileState> states = {
        {"hex", [](std::ostream &os) { os << std::hex; }},
        {"octal with base", [](std::ostream &os) { os << std::oct << std::showbase; }},
        {"showpos", [](std::ostream &os) { os << std::showpos; }},
        {"uppercase scientific", [](std::ostream &os) { os << std::uppercase << std::scientific; }},
        {"fill and left", [](std::ostream &os) { os << std::setfill('*') << std::left; }},
        {"fill and internal", [](std::ostream &os) { os << std::setfill('0') << std::internal; }},
        {"showpoint hexfloat", [](std::ostream &os) { os << std::showpoint << std::hexfloat; }},
        {"boolalpha unitbuf", [](std::ostream &os) { os << std::boolalpha << std::unitbuf; }},
        {"grouping locale",
         [](std::ostream &os) { os.imbue(std::locale(std::locale::classic(), new OddPunctuation)); }},
        {"all at once",
         [](std::ostream &os) {
             os.imbue(std::locale(std::locale::classic(), new OddPunctuation));
             os << std::hex << std::showbase << std::showpos << std::uppercase << std::setfill('#')
                << std::internal << std::showpoint << std::scientific << std::setprecision(9);
         }},
    };
    return states;
}

// A double as the self-tests write it in any notation: lower case, no
// sign on a positive value, no grouping, a decimal point.
const std::string plainDouble = R"(([0-9]+(\.[0-9]*)?(e[-+][0-9]+)?|0x[0-9a-f]+(\.[0-9a-f]*)?p[-+][0-9]+))";

}  // namespace reportLines
