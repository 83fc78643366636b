// The per-timer template's texts as the device support reads them: limit
// macros (blank, a number, a typo) and the records' descriptions.
#include <gtest/gtest.h>

#include "TemplateText.h"

#include <string>

namespace {

using tickwise::device::LimitMacro;
using tickwise::device::descriptionCuts;
using tickwise::device::parseLimitMacro;
using tickwise::device::recordDescription;

struct LimitCase {
    const char *text;
    LimitMacro::Kind kind;
    const char *macro;
    const char *given;
    double value;        // Number
    const char *problem; // Refused
};

TEST(TemplateText, LimitMacrosBlankNumberOrRefused)
{
    using Kind = LimitMacro::Kind;
    const LimitCase cases[] = {
        {"MAX_HIGH=1e-5", Kind::Number, "MAX_HIGH", "1e-5", 1e-5, ""},
        {"P99_HIGH=0", Kind::Number, "P99_HIGH", "0", 0.0, ""},
        {"LOAD_HIHI=+80.", Kind::Number, "LOAD_HIHI", "+80.", 80.0, ""},
        {"AVG_HIGH=.5E-3", Kind::Number, "AVG_HIGH", ".5E-3", 0.5e-3, ""},
        // Blanks around the value, alike on both sides, as epicsParseDouble
        // takes them.
        {"AVG_HIHI= 0.002 ", Kind::Number, "AVG_HIHI", "0.002", 0.002, ""},
        {"AVG_HIHI=\t0.002", Kind::Number, "AVG_HIHI", "0.002", 0.002, ""},
        {"AVG_HIHI=0.002\t", Kind::Number, "AVG_HIHI", "0.002", 0.002, ""},
        {"AVG_HIHI=\n 0.002 \r", Kind::Number, "AVG_HIHI", "0.002", 0.002, ""},
        // A blank cell of a substitutions row, or the macro not given.
        {"MAX_HIGH=", Kind::None, "MAX_HIGH", "", 0.0, ""},
        {"MAX_HIGH=   ", Kind::None, "MAX_HIGH", "", 0.0, ""},
        {"MAX_HIGH=\t", Kind::None, "MAX_HIGH", "", 0.0, ""},
        // Typos: no part of them is taken as a limit.
        {"MAX_HIGH=abc", Kind::Refused, "MAX_HIGH", "abc", 0.0, "not a number"},
        {"MAX_HIGH=1e-5s", Kind::Refused, "MAX_HIGH", "1e-5s", 0.0, "not a number"},
        {"MAX_HIGH=1,5", Kind::Refused, "MAX_HIGH", "1,5", 0.0, "not a number"},
        {"MAX_HIGH=1 5", Kind::Refused, "MAX_HIGH", "1 5", 0.0, "not a number"},
        {"MAX_HIGH=$(X)", Kind::Refused, "MAX_HIGH", "$(X)", 0.0, "not a number"},
        {"MAX_HIGH=.", Kind::Refused, "MAX_HIGH", ".", 0.0, "not a number"},
        // What strtod and epicsParseDouble take but is no limit.
        {"MAX_HIHI=nan", Kind::Refused, "MAX_HIHI", "nan", 0.0, "not a number (NaN)"},
        {"MAX_HIHI=NaN", Kind::Refused, "MAX_HIHI", "NaN", 0.0, "not a number (NaN)"},
        {"MAX_HIHI=-nan(1)", Kind::Refused, "MAX_HIHI", "-nan(1)", 0.0, "not a number (NaN)"},
        {"AVG_HIHI=inf", Kind::Refused, "AVG_HIHI", "inf", 0.0, "infinite"},
        {"AVG_HIHI=-Infinity", Kind::Refused, "AVG_HIHI", "-Infinity", 0.0, "infinite"},
        {"LOAD_HIHI=0x10", Kind::Refused, "LOAD_HIHI", "0x10", 0.0, "not a decimal number"},
        {"LOAD_HIHI=0x1p-3", Kind::Refused, "LOAD_HIHI", "0x1p-3", 0.0, "not a decimal number"},
        {"MAX_HIGH=1e999", Kind::Refused, "MAX_HIGH", "1e999", 0.0, "out of range"},
        {"MAX_HIGH=-1e999", Kind::Refused, "MAX_HIGH", "-1e999", 0.0, "out of range"},
        {"MAX_HIGH=1e-999", Kind::Refused, "MAX_HIGH", "1e-999", 0.0, "out of range"},
        {"AVG_HIGH=-1", Kind::Refused, "AVG_HIGH", "-1", 0.0, "negative"},
        {"P99_HIHI= -1e-6 ", Kind::Refused, "P99_HIHI", "-1e-6", 0.0, "negative"},
        // Not of the form MACRO=VALUE: the template was edited.
        {"1e-5", Kind::Malformed, "", "", 0.0, ""},
        {"=1e-5", Kind::Malformed, "", "", 0.0, ""},
    };
    for (const LimitCase &c : cases) {
        const LimitMacro limit = parseLimitMacro(c.text);
        EXPECT_EQ(limit.kind, c.kind) << c.text;
        EXPECT_EQ(limit.macro, c.macro) << c.text;
        EXPECT_EQ(limit.given, c.given) << c.text;
        EXPECT_STREQ(limit.problem, c.problem) << c.text;
        if (c.kind == Kind::Number) {
            EXPECT_EQ(limit.value, c.value) << c.text;
        }
    }
}

struct DescriptionCase {
    const char *text;
    const char *role;
    const char *description;
};

TEST(TemplateText, DescriptionsNameTheTimerAndFitTheField)
{
    const std::string fortyOne(41, 'n');
    const DescriptionCase cases[] = {
        {"pollLoop", "average", "pollLoop: average"},
        // Exactly 40 characters: whole.
        {"a timer name of twenty-five", "longest dur", "a timer name of twenty-five: longest dur"},
        // One more: the name is cut, the role stays whole.
        {"a timer name of twenty-seven", "longest dur", "a timer name of twenty-sev~: longest dur"},
        {fortyOne.c_str(), "average", "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnn~: average"},
        // No text: the role alone.
        {"", "average", "average"},
        // A role that leaves no room for the text: the whole cut at 40.
        {"pollLoop", "a role of thirty-eight characters long!",
         "pollLoop: a role of thirty-eight charact"},
    };
    for (const DescriptionCase &c : cases) {
        const std::string description = recordDescription(c.text, c.role, 40);
        EXPECT_EQ(description, c.description) << c.text;
        EXPECT_LE(description.size(), 40u) << c.text;
    }
    EXPECT_FALSE(descriptionCuts("a timer name of twenty-five", "longest dur", 40));
    EXPECT_TRUE(descriptionCuts("a timer name of twenty-seven", "longest dur", 40));
}

}  // namespace
