// ListContextTimers through the IOC shell of tickwiseIoc: every record in
// its live state, on the records of ListedRecords (with durations and
// empty, enabled and disabled, distribution on and off, a name twice and
// names with blanks) and on a registry that starts empty; and every name
// of RoundTripRecords, as listed, pasted back into ShowContextTimer.
#include <gtest/gtest.h>

#include "IocRunner.h"
#include "ReportLines.h"
#include "RoundTripNames.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

using reportLines::listHeading;
using reportLines::listLine;
using reportLines::listSummary;

// Each list is the flags as they are at that moment: the registry-wide
// commands change them between the lists.  Nothing converts, so at the
// default DEBUG_HI_RES_TIME no calibration line appears either.
TEST(ListContextTimers, EveryTimerWithItsCountAndFlagsAsTheyAreNow)
{
    const std::vector<std::string> script = {
        "ListContextTimers",
        "DisableAllContextTimers",
        "EnableContextTimerDistribution pollLoop",
        "DisableContextTimerDistribution spread",
        "ResetAllContextTimers",
        "ListContextTimers",
        "EnableAllContextTimers",
        "ListContextTimers",
    };
    const IocRun run = runIoc(script, 120, preloadEnvironment(LISTED_RECORDS));
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    EXPECT_TRUE(run.err.empty()) << run.err.front();
    ASSERT_EQ(script.size(), run.blocks.size());

    const std::vector<std::string> atStart = {
        listHeading,
        listLine(15, true, false, "pollLoop"),
        listLine(0, true, false, "'late timer'"),
        listLine(4, false, false, "stopped"),
        listLine(7, true, true, "spread"),
        listLine(1, true, false, "twin"),
        listLine(0, true, false, "twin"),
        listLine(0, true, false, "'readAdc '"),
        listSummary(7),
    };
    EXPECT_EQ(atStart, run.blocks[0]);
    const std::vector<std::string> disabledAndReset = {
        listHeading,
        listLine(0, false, true, "pollLoop"),
        listLine(0, false, false, "'late timer'"),
        listLine(0, false, false, "stopped"),
        listLine(0, false, false, "spread"),
        listLine(0, false, false, "twin"),
        listLine(0, false, false, "twin"),
        listLine(0, false, false, "'readAdc '"),
        listSummary(7),
    };
    EXPECT_EQ(disabledAndReset, run.blocks[5]);
    for (size_t i = 1; i < 5; ++i)
        EXPECT_TRUE(run.blocks[i].empty()) << script[i];
    ASSERT_EQ(9u, run.blocks[7].size());
    EXPECT_EQ(listLine(0, true, true, "pollLoop"), run.blocks[7][1]);
    EXPECT_EQ(listLine(0, true, false, "stopped"), run.blocks[7][3]);
}

// An empty registry lists none; a record created later (the self-test's)
// then appears, enabled, with its count.
TEST(ListContextTimers, EmptyRegistryThenARecordCreatedLater)
{
    const std::vector<std::string> script = {
        "ListContextTimers",
        "ListContextTimers extra 'a b'",
        "var DEBUG_HI_RES_TIME 0",
        "testTimerOverhead 10",
        "ListContextTimers",
    };
    const IocRun run = runIoc(script);
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    EXPECT_TRUE(run.err.empty()) << run.err.front();
    ASSERT_EQ(script.size(), run.blocks.size());
    EXPECT_EQ(std::vector<std::string>{listSummary(0)}, run.blocks[0]);
    EXPECT_EQ(std::vector<std::string>{listSummary(0)}, run.blocks[1]);
    const std::vector<std::string> one = {
        listHeading, listLine(10, true, false, "ContextTimerTest"), listSummary(1)};
    EXPECT_EQ(one, run.blocks[4]);
}

// A name with every byte outside printable ASCII as \xHH, for the table
// the round trip prints.
std::string escaped(const std::string &name)
{
    std::string text;
    for (const char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", byte);
        text += byte >= 0x20 && byte < 0x7f && byte != '\\' ? std::string(1, c)
                : byte == '\\'                             ? std::string("\\\\")
                                                           : std::string(hex);
    }
    return text;
}

// Whether the text has only printable characters: no control character,
// no byte that is not part of UTF-8 (a coarse check: the exact rules are
// the list's; this one catches a raw control or stray byte).
bool allPrintable(const std::string &text)
{
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || byte == 0xc0 || byte == 0xc1 || byte >= 0xf5)
            return false;
    }
    return true;
}

// The count of a ShowContextTimer line ("..., Cnt=      3, Rate = ..."), or
// -1 when the line has none.
long countOf(const std::string &line)
{
    const std::string marker = "sec, Cnt=";
    const size_t at = line.rfind(marker);
    return at == std::string::npos ? -1 : std::strtol(line.c_str() + at + marker.size(), nullptr, 10);
}

// Each name, as ListContextTimers writes it, pasted after ShowContextTimer
// into the shell of the IOC under test (the CMake suite's tickwiseIoc on
// whichever Base it was built with, or an IOC of that Base), finds its own
// record: the shell neither splits it, nor expands a macro in it, nor
// drops a quote or a backslash, and says nothing on the error stream.  The
// names no line can carry visibly are marked as such, and no listed name
// puts a control character on the operator's terminal.  Prints the table
// of names, listed forms and what the shell read back.
TEST(ListContextTimers, EveryListedNamePastedBackFindsItsTimer)
{
    const std::vector<roundTripNames::Name> &names = roundTripNames::all();
    std::vector<std::string> env = preloadEnvironment(ROUND_TRIP_RECORDS);
    env.push_back(std::string(roundTripNames::variable) + "=expanded");
    const IocRun listing =
        runIoc({"ListContextTimers", "var DEBUG_HI_RES_TIME 0", "ShowContextTimerProfile 1000"}, 120, env);
    ASSERT_EQ(0, listing.exitCode) << "signal " << listing.signal;
    EXPECT_TRUE(listing.err.empty()) << listing.err.front();
    ASSERT_EQ(3u, listing.blocks.size());
    const std::vector<std::string> &lines = listing.blocks[0];
    ASSERT_EQ(names.size() + 2, lines.size());
    EXPECT_EQ(reportLines::listHeading, lines.front());
    EXPECT_EQ(reportLines::listSummary(names.size()), lines.back());

    const std::string unreadable = "[cannot be read back] ";
    const size_t nameColumn = reportLines::listLine(0, true, false, "").size();
    // Nothing but the lookups' lines: the first conversion's calibration
    // line is off.
    std::vector<std::string> listed, script{"var DEBUG_HI_RES_TIME 0"};
    std::vector<size_t> pasted{0};  // the record of each script line
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string &line = lines[i + 1];
        ASSERT_EQ(reportLines::listLine(i + 1, true, false, ""), line.substr(0, nameColumn));
        listed.push_back(line.substr(nameColumn));
        EXPECT_TRUE(allPrintable(listed[i])) << escaped(listed[i]);
        const bool marked = listed[i].compare(0, unreadable.size(), unreadable) == 0;
        EXPECT_EQ(!names[i].readsBack, marked) << escaped(names[i].name) << " listed as " << listed[i];
        if (!marked) {
            script.push_back("ShowContextTimer " + listed[i]);
            pasted.push_back(i);
        }
    }

    // The profile writes each name as the list does (its rows: the most
    // durations first, as every record has the same average).
    const std::vector<std::string> &profile = listing.blocks[2];
    ASSERT_EQ(names.size() + 2, profile.size());
    for (size_t row = 0; row < names.size(); ++row) {
        const std::string &line = profile[row + 2];
        const std::string &want = listed[names.size() - 1 - row];
        EXPECT_EQ("  " + want, line.substr(line.size() < want.size() + 2 ? 0 : line.size() - want.size() - 2))
            << line;
    }

    const IocRun readBack = runIoc(script, 120, env);
    ASSERT_EQ(0, readBack.exitCode) << "signal " << readBack.signal;
    for (const auto &line : readBack.err)
        ADD_FAILURE() << "the shell said: " << line;
    ASSERT_EQ(script.size(), readBack.blocks.size()) << "an echo differs from its script line";
    std::vector<std::string> found(names.size(), "(not pasted)");
    EXPECT_TRUE(readBack.blocks[0].empty());
    for (size_t k = 1; k < script.size(); ++k) {
        const size_t i = pasted[k];
        const std::vector<std::string> &shown = readBack.blocks[k];
        found[i] = shown.size() == 1 && countOf(shown[0]) == static_cast<long>(i) + 1 &&
                           shown[0].compare(0, names[i].name.size(), names[i].name) == 0
                       ? "its timer"
                       : shown.empty() ? "nothing" : "another: " + shown[0];
        EXPECT_EQ("its timer", found[i]) << script[k];
    }

    std::cout << "name (C escapes) | listed as | ShowContextTimer <listed> finds\n";
    for (size_t i = 0; i < names.size(); ++i)
        std::cout << escaped(names[i].name) << " | " << listed[i] << " | " << found[i] << '\n';
}

}  // namespace
