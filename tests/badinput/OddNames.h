// The names of the records that OddNameRecords.cpp creates, shared with
// the test that looks them up through the shell.  Record i is fed i + 1
// durations, so the count in a report line tells which record it is.
#pragma once

#include <string>
#include <vector>

namespace oddNames {

const size_t longNameLength = 10000;

inline std::string longName()
{
    // Not one repeated letter, so that a shifted or cut copy would differ.
    std::string name;
    for (size_t i = 0; i < longNameLength; ++i)
        name += static_cast<char>('a' + i % 26);
    return name;
}

inline const std::vector<std::string> &all()
{
    static const std::vector<std::string> names{
        "",             // count 1
        "a b",          // count 2
        "x",            // count 3
        "'x'",          // count 4
        "say \"hi\"",   // count 5
        longName(),     // count 6
    };
    return names;
}

}  // namespace oddNames
