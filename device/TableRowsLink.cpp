/*
 * Cuts the text into a row count and a key by position, then judges the count as a digit string,
 * so that conversion comes last and the outputs change only on success.
 */
#include "TableRowsLink.h"

namespace {

const char blanks[] = " \t";

}  // namespace

std::string tickwise::device::readRowsLink(const std::string &text, unsigned long maxRows,
                                           unsigned long &rowLimit, std::string &key)
{
    const std::string::size_type start = text.find_first_not_of(blanks);
    const std::string::size_type end =
        start == std::string::npos ? std::string::npos : text.find_first_of(blanks, start);
    // With no blank after ROWS, end is npos and the length overshoots; substr then stops at the
    // end of the text.
    const std::string rows = start == std::string::npos ? std::string() : text.substr(start, end - start);
    const std::string::size_type keyStart = end == std::string::npos ? end : text.find_first_not_of(blanks, end);
    const std::string quoted = "ROWS of \"" + rows + "\"";
    const std::string range = " is not a whole number from 1 to " + std::to_string(maxRows);
    if (rows.empty() || rows.find_first_not_of("0123456789") != std::string::npos)
        return quoted + range;
    // The value's own digits, compared with the limit's by length first.
    const std::string::size_type first = rows.find_first_not_of('0');
    const std::string digits = first == std::string::npos ? std::string() : rows.substr(first);
    const std::string limit = std::to_string(maxRows);
    if (digits.empty())
        return quoted + range;
    // Without leading zeros, digit strings of equal length sort as their numbers do: for a limit
    // of 500, "0600" becomes "600" and is refused.
    if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit))
        return quoted + " is more than " + limit + ", the most rows a table shows";
    // Cannot overflow, as the value is at most maxRows.
    rowLimit = std::stoul(digits);
    key = keyStart == std::string::npos ? std::string() : text.substr(keyStart);
    return std::string();
}
