// The one matcher of output lines: EXPECT_LINES_MATCH(want, lines) expects
// as many lines as patterns, each matching its own, and on failure names
// every line that differed and shows the whole output.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace lineMatch {

// A line as a failure shows it: quoted, and cut after 300 characters.
inline std::string shown(const std::string &line)
{
    if (line.size() <= 300)
        return "'" + line + "'";
    return "'" + line.substr(0, 300) + "'... (" + std::to_string(line.size()) + " chars)";
}

// One expected line: it begins with prefix and ends with suffix, both
// literal, and what lies between matches pattern (a regular expression).
// Long or odd names stay out of the regular expressions.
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

    std::string describe() const
    {
        if (prefix.empty() && suffix.empty())
            return pattern;
        return shown(prefix) + " " + pattern + " " + shown(suffix);
    }

    std::string prefix, pattern, suffix;
};

// A line that must be exactly text, whatever characters it holds.
inline Line exactly(const std::string &text)
{
    return Line(text, "", "");
}

inline std::vector<Line> operator+(std::vector<Line> a, const std::vector<Line> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

template <typename Pattern>
testing::AssertionResult linesMatch(const std::vector<Pattern> &want,
                                    const std::vector<std::string> &lines)
{
    std::ostringstream differences;
    bool same = want.size() == lines.size();
    if (!same)
        differences << "want " << want.size() << " lines, got " << lines.size() << "\n";
    for (size_t i = 0; i < want.size() || i < lines.size(); ++i) {
        if (i >= want.size()) {
            differences << "line " << i << " not expected: " << shown(lines[i]) << "\n";
            continue;
        }
        const Line pattern(want[i]);
        if (i >= lines.size()) {
            differences << "line " << i << " missing, want " << pattern.describe() << "\n";
            same = false;
        } else if (!pattern.matches(lines[i])) {
            differences << "line " << i << ": " << shown(lines[i]) << " !~ " << pattern.describe()
                        << "\n";
            same = false;
        }
    }
    if (same)
        return testing::AssertionSuccess();
    differences << "whole output (" << lines.size() << " lines):";
    for (const std::string &line : lines)
        differences << "\n  " << shown(line);
    return testing::AssertionFailure() << differences.str();
}

}  // namespace lineMatch

#define EXPECT_LINES_MATCH(want, lines) EXPECT_TRUE(::lineMatch::linesMatch((want), (lines)))
