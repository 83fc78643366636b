#include "TemplateText.h"

#include <cerrno>
#include <cstdlib>

namespace tickwise {
namespace device {

namespace {

std::string trimmed(const std::string &text)
{
    const char *blanks = " \t\r\n";
    const std::string::size_type first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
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
    const char *start = limit.given.c_str();
    char *end = nullptr;
    errno = 0;
    const double value = std::strtod(start, &end);
    // A value out of a double's range is no limit a duration can cross
    // in a useful way; it is reported like any other non-number.
    if (end == start || *end != '\0' || errno == ERANGE) {
        limit.kind = LimitMacro::Kind::NotNumber;
        return limit;
    }
    limit.kind = LimitMacro::Kind::Number;
    limit.value = value;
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
