// The names of the records that RoundTripRecords.cpp creates, shared with
// the test that pastes their listed form back into the shell: names that
// each step of the IOC shell's reading of a line could change (blanks,
// separators, quotes, backslashes, macro references, redirections), UTF-8,
// and names no line can carry visibly (control characters, bytes that are
// not printable UTF-8).  Record i is fed i + 1 durations, so the count in
// a report line tells which record it is.
#pragma once

#include <string>
#include <vector>

namespace roundTripNames {

struct Name {
    std::string name;
    bool readsBack;  // false: the list must mark it as unreadable
};

// The test runs its IOCs with this variable set, so that a macro reference
// the shell expands gives a name that is not the record's.
const char variable[] = "TW_ROUND_TRIP";

inline const std::vector<Name> &all()
{
    static const std::vector<Name> names{
        {"pollLoop", true},
        {"", true},
        {"late timer", true},
        {"  both ends  ", true},
        {"f(x),g", true},
        {"#hash", true},
        {"a\"b", true},
        {"say \"hi\"", true},
        {"it's", true},
        {"'x'", true},
        {"''", true},
        {"a\\b", true},
        {"a\\", true},
        {"\\\\", true},
        {"\\'", true},
        {"'\\", true},
        {"a\\\"b", true},
        {"\\\"$(TW_ROUND_TRIP)\"", true},
        {"cost$", true},
        {"$TW_ROUND_TRIP", true},
        {"$(TW_ROUND_TRIP)", true},
        {"${TW_ROUND_TRIP}", true},
        {"${HOME}", true},
        {"$(UNDEFINED_IN_THE_TEST)", true},
        {"${A=b}", true},
        {"$(TW_ROUND_TRIP", true},
        {"\\$(TW_ROUND_TRIP)", true},
        {"a\\'${TW_ROUND_TRIP}", true},
        {"'$(TW_ROUND_TRIP)'", true},
        {"\"${TW_ROUND_TRIP}\"", true},
        {"x>out", true},
        {"2>err", true},
        {"<in", true},
        {"Gr\xc3\xb6\xc3\x9f" "e", true},
        {"\xe6\xb8\xa9\xe5\xba\xa6 sensor", true},
        {"no\xc2\xa0" "break", true},
        {"\xf0\x9f\x95\x92", true},
        {"tab\there", false},
        {"two\nlines", false},
        {"cr\r", false},
        {"\x1b[31mred", false},
        {"del\x7f", false},
        {"\xff\xfe", false},
        {"c1\xc2\x85", false},
        {"cut\xe2\x82", false},
        {"overlong\xc0\xaf", false},
        {"lone\x80", false},
        {"surrogate\xed\xa0\x80", false},
    };
    return names;
}

}  // namespace roundTripNames
