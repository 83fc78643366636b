// Internal to tickwiseDevice: the texts that the per-timer template hands
// its records through info tags, turned into field values.  Pure functions
// of their arguments, no Base needed; cheap (run once per record at
// iocInit).
#ifndef INC_tickwise_TemplateText_H
#define INC_tickwise_TemplateText_H

#include <cstddef>
#include <string>

namespace tickwise {
namespace device {

// A limit macro as the template passes it on, "MACRO=VALUE" (the macro's
// name, so that a message can name it, and its value as given).
struct LimitMacro {
    enum class Kind {
        None,      // blank value: no limit
        Number,    // value holds the limit
        Refused,   // not a limit: no limit, and the caller reports problem
        Malformed  // the text has no "MACRO=" part
    };
    Kind kind = Kind::Malformed;
    std::string macro;
    std::string given;        // the value as given, blanks trimmed
    double value = 0.0;
    const char *problem = "";  // Refused: what the value is, "not a number"...
};

// "MAX_HIGH=1e-5", "MAX_HIGH=", "MAX_HIGH= abc" and the like.  A limit is
// what epicsParseDouble reads, whole, with blanks (isspace) allowed around
// it, on both sides alike; of that, only a decimal number that is finite,
// within a double's range and not negative.  Hexadecimal ("0x10"), NaN and
// infinity are refused with the reason, so that one line tells the user
// why no limit was set.
LimitMacro parseLimitMacro(const std::string &text);

// The description of one record of a timer: "TEXT: ROLE" where it fits in
// capacity characters (DESC holds 40); otherwise TEXT is cut, keeping its
// start, with "~" marking the cut, so that the record's role stays whole;
// a role too long even for that is cut itself.  TEXT is the DESC macro, or
// the timer's name when DESC was not given.
std::string recordDescription(const std::string &text, const std::string &role, std::size_t capacity);

// Whether recordDescription had to cut text for role and capacity.
bool descriptionCuts(const std::string &text, const std::string &role, std::size_t capacity);

}  // namespace device
}  // namespace tickwise

#endif
