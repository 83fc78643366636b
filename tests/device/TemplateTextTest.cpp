// The per-timer template's texts as the device support reads them: limit
// macros (blank, a number, a typo) and the records' descriptions.
#include <gtest/gtest.h>

#include "TemplateText.h"

#include <cmath>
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
    double value;
};

TEST(TemplateText, LimitMacrosBlankNumberOrNot)
{
    using Kind = LimitMacro::Kind;
    const LimitCase cases[] = {
        {"MAX_HIGH=1e-5", Kind::Number, "MAX_HIGH", "1e-5", 1e-5},
        {"AVG_HIHI= 0.002 ", Kind::Number, "AVG_HIHI", "0.002", 0.002},
        {"P99_HIGH=0", Kind::Number, "P99_HIGH", "0", 0.0},
        // A blank cell of a substitutions row, or the macro not given.
        {"MAX_HIGH=", Kind::None, "MAX_HIGH", "", 0.0},
        {"MAX_HIGH=   ", Kind::None, "MAX_HIGH", "", 0.0},
        // Typos: no part of them is taken as a limit.
        {"MAX_HIGH=abc", Kind::NotNumber, "MAX_HIGH", "abc", 0.0},
        {"MAX_HIGH=1e-5s", Kind::NotNumber, "MAX_HIGH", "1e-5s", 0.0},
        {"MAX_HIGH=1,5", Kind::NotNumber, "MAX_HIGH", "1,5", 0.0},
        {"MAX_HIGH=1e999", Kind::NotNumber, "MAX_HIGH", "1e999", 0.0},
        {"MAX_HIGH=$(X)", Kind::NotNumber, "MAX_HIGH", "$(X)", 0.0},
        // Not of the form MACRO=VALUE: the template was edited.
        {"1e-5", Kind::Malformed, "", "", 0.0},
        {"=1e-5", Kind::Malformed, "", "", 0.0},
    };
    for (const LimitCase &c : cases) {
        const LimitMacro limit = parseLimitMacro(c.text);
        EXPECT_EQ(limit.kind, c.kind) << c.text;
        EXPECT_EQ(limit.macro, c.macro) << c.text;
        EXPECT_EQ(limit.given, c.given) << c.text;
        if (c.kind == Kind::Number) {
            EXPECT_EQ(limit.value, c.value) << c.text;
        }
    }
    // NaN is the old default's "no limit": a number, and no alarm follows.
    const LimitMacro nan = parseLimitMacro("MAX_HIGH=NaN");
    EXPECT_EQ(nan.kind, Kind::Number);
    EXPECT_TRUE(std::isnan(nan.value));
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
