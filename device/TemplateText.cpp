/*
 * Turns template texts into a checked limit or a record's description. parseLimitMacro splits at
 * the first equals sign, trims both halves and sorts the value by what readDecimal makes of it.
 * recordDescription joins a text and a role, and asks descriptionCuts whether both fit whole
 * before it shortens anything.
 */
#include "TemplateText.h"

#include <cctype>

#include "ShellArgument.h"

namespace tickwise {
namespace device {

namespace {

bool isBlank(char c)
{
    // isspace is undefined for negative values other than EOF, and a plain char may be negative.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string trimmed(const std::string &text)
{
    std::string::size_type first = 0, end = text.size();
    while (first < end && isBlank(text[first]))
        ++first;
    while (end > first && isBlank(text[end - 1]))
        --end;
    return text.substr(first, end - first);
}

}  // namespace

LimitMacro parseLimitMacro(const std::string &text)
{
    LimitMacro limit;
    const std::string::size_type equals = text.find('=');
    // A text such as "=5" stays Malformed too, with macro and given left empty.
    if (equals == std::string::npos || trimmed(text.substr(0, equals)).empty())
        return limit;
    limit.macro = trimmed(text.substr(0, equals));
    limit.given = trimmed(text.substr(equals + 1));
    if (limit.given.empty()) {
        limit.kind = LimitMacro::Kind::None;
        return limit;
    }
    // Only a decimal number of 0 or more changes this below, so the other cases just set their
    // reason.
    limit.kind = LimitMacro::Kind::Refused;
    const DecimalText number = readDecimal(limit.given.c_str());
    switch (number.kind) {
    case DecimalText::NotANumber: limit.problem = "not a number"; break;
    case DecimalText::NaN: limit.problem = "not a number (NaN)"; break;
    // No one means infinity as a limit, nor writes a duration or a
    // percentage in hexadecimal.
    case DecimalText::Infinite: limit.problem = "infinite"; break;
    case DecimalText::NotDecimal: limit.problem = "not a decimal number"; break;
    // No limit a figure crosses as the user meant.
    case DecimalText::OutOfRange: limit.problem = "out of range"; break;
    case DecimalText::Decimal:
        if (number.value < 0) {
            limit.problem = "negative";
        } else {
            limit.kind = LimitMacro::Kind::Number;
            limit.value = number.value;
        }
        break;
    }
    return limit;
}

bool descriptionCuts(const std::string &text, const std::string &role, std::size_t capacity)
{
    return text.size() + 2 + role.size() > capacity;
}

std::string recordDescription(const std::string &text, const std::string &role, std::size_t capacity)
{
    if (text.empty())
        return role.substr(0, capacity);
    if (!descriptionCuts(text, role, capacity))
        return text + ": " + role;
    // "T~: ROLE" needs at least one character of the text.
    const std::size_t frame = role.size() + 3;
    // This also keeps the unsigned capacity - frame below from wrapping around.
    if (frame + 1 > capacity)
        return (text + ": " + role).substr(0, capacity);
    // With a capacity of 39 and a role of 10 characters, frame is 13 and 26 characters of the text
    // stay: 26 + 3 + 10 = 39.
    return text.substr(0, capacity - frame) + "~: " + role;
}

}  // namespace device
}  // namespace tickwise
