#include "TemplateText.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace tickwise {
namespace device {

namespace {

bool isBlank(char c)
{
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

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether text is a decimal floating-point number and nothing else: a sign,
// digits with at most one point (a digit on at least one side), and an
// exponent of a sign and digits.
bool isDecimal(const std::string &text)
{
    std::string::size_type i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::string::size_type digits = 0;
    while (i < text.size() && isDigit(text[i]))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (i == text.size() || !isDigit(text[i]))
            return false;
        while (i < text.size() && isDigit(text[i]))
            ++i;
    }
    return i == text.size();
}

}  // namespace

LimitMacro parseLimitMacro(const std::string &text)
{
    LimitMacro limit;
    const std::string::size_type equals = text.find('=');
    if (equals == std::string::npos || trimmed(text.substr(0, equals)).empty())
        return limit;
    limit.macro = trimmed(text.substr(0, equals));
    limit.given = trimmed(text.substr(equals + 1));
    if (limit.given.empty()) {
        limit.kind = LimitMacro::Kind::None;
        return limit;
    }
    limit.kind = LimitMacro::Kind::Refused;
    const char *start = limit.given.c_str();
    char *end = nullptr;
    errno = 0;
    const double value = std::strtod(start, &end);
    if (end == start || *end != '\0') {
        limit.problem = "not a number";
    } else if (std::isnan(value)) {
        limit.problem = "not a number (NaN)";
    } else if (!isDecimal(limit.given)) {
        // strtod reads "inf" and hexadecimal too; no one means the one as
        // a limit, nor writes a duration or a percentage in the other.
        limit.problem = std::isinf(value) ? "infinite" : "not a decimal number";
    } else if (errno == ERANGE) {
        // Too large or too small for a double: no limit a figure crosses
        // as the user meant.
        limit.problem = "out of range";
    } else if (value < 0) {
        limit.problem = "negative";
    } else {
        limit.kind = LimitMacro::Kind::Number;
        limit.value = value;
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
    if (frame + 1 > capacity)
        return (text + ": " + role).substr(0, capacity);
    return text.substr(0, capacity - frame) + "~: " + role;
}

}  // namespace device
}  // namespace tickwise
