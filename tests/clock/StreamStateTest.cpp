// The clock's lines keep their format whatever state a caller left
// std::cout in: only the floating-point notation and precision carry over.
// One process per state, so that each one sees a first conversion.
#include <gtest/gtest.h>

#include <functional>
#include <iomanip>
#include <iostream>
#include <locale>

#include "ClockTestSupport.h"
#include "HiResTime.h"
#include "OutputCapture.h"

namespace {

// Puts std::cout into a state that would spoil ordinary number output, then makes a first
// conversion at level 2 and matches the lines it prints. Each row of the table pairs a function
// that changes the stream with the pattern a positive double must then follow. The parameterised
// test applies the function before capturing, and afterwards compares the stream's flags and fill
// with those the function left.
struct Grouping : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    // Groups of one digit, so a number printed through this locale shows it at once: 12345 becomes
    // 1,2,3,4,5.
    std::string do_grouping() const override { return "\1"; }
    char do_decimal_point() const override { return '.'; }
};

const std::string generalDouble = R"(\d+(\.\d+)?(e[-+]\d\d)?)";
const std::string fixedTwoDigits = R"(\d+\.\d\d)";
// The e is lower case although the state using this pattern sets uppercase: 1.250e-03 matches,
// 1.250E-03 does not.
const std::string scientificThreeDigits = R"(\d\.\d{3}e[-+]\d\d)";

struct StreamState {
    const char *name;
    std::function<void(std::ostream &)> apply;
    std::string doublePattern;  // how a positive double must come out
};

std::ostream &fillAndWidth(std::ostream &s)
{
    s.fill('*');
    // A width lasts only until the next formatted output. Inserting the manipulator below does not
    // use it up, so it is still pending for whatever is written next.
    s.width(20);
    return s << std::internal;
}

// Keep the pattern strings above this table: it copies them during static initialisation, which
// runs in file order.
const StreamState states[] = {
    {"HexShowbaseUppercase", [](std::ostream &s) { s << std::hex << std::showbase << std::uppercase; },
     generalDouble},
    {"Octal", [](std::ostream &s) { s << std::oct; }, generalDouble},
    {"Showpos", [](std::ostream &s) { s << std::showpos; }, generalDouble},
    {"FillAndWidth", [](std::ostream &s) { fillAndWidth(s); }, generalDouble},
    {"LocaleWithGrouping",
     [](std::ostream &s) {
         // The locale owns the facet and deletes it with its last copy.
         const std::locale grouping(std::locale::classic(), new Grouping);
         // The global locale reaches only streams constructed later; std::cout already exists and
         // needs the imbue.
         std::locale::global(grouping);
         s.imbue(grouping);
     },
     generalDouble},
    {"FixedTwoDigitsWithEverythingElse",
     [](std::ostream &s) {
         s << std::fixed << std::setprecision(2) << std::hex << std::showpos << std::uppercase
           << std::showbase;
         fillAndWidth(s);
     },
     fixedTwoDigits},
    {"ScientificThreeDigitsUppercase",
     [](std::ostream &s) { s << std::scientific << std::setprecision(3) << std::uppercase << std::showpos; },
     scientificThreeDigits},
};

void PrintTo(const StreamState &state, std::ostream *os)
{
    *os << state.name;
}

class ClockLinesUnderStreamState : public testing::TestWithParam<StreamState> {};

TEST_P(ClockLinesUnderStreamState, KeepTheirFormat)
{
    const StreamState &state = GetParam();
    state.apply(std::cout);
    const std::ios_base::fmtflags flagsBefore = std::cout.flags();
    const char fillBefore = std::cout.fill();

    DEBUG_HI_RES_TIME = 2;
    OutputCapture capture;
    HiResTicksToSeconds(12345);
    capture.stop();

    // Under the hex states the tick count must still read 12345, not 0X3039.
    EXPECT_LINES_MATCH(clockLines::firstConversionAtLevel2(12345, state.doublePattern), capture.out());
    EXPECT_TRUE(capture.err().empty());
    // The clock leaves the caller's stream as it found it.
    EXPECT_EQ(flagsBefore, std::cout.flags());
    EXPECT_EQ(fillBefore, std::cout.fill());
}

INSTANTIATE_TEST_SUITE_P(Hostile, ClockLinesUnderStreamState, testing::ValuesIn(states),
                         [](const testing::TestParamInfo<StreamState> &info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // free of blanks and punctuation.
                             return std::string(info.param.name);
                         });

}  // namespace
