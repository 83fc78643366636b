// The table's rows link after its item, "ROWS KEY", without a Base: ROWS
// judged by its value whatever its length, leading zeros and blanks, and
// one message that says what is wrong.
#include <gtest/gtest.h>

#include "TableRowsLink.h"

#include <string>

namespace {

const unsigned long maxRows = 100000;

std::string notWhole(const std::string &rows)
{
    return "ROWS of \"" + rows + "\" is not a whole number from 1 to 100000";
}

std::string tooMany(const std::string &rows)
{
    return "ROWS of \"" + rows + "\" is more than 100000, the most rows a table shows";
}

TEST(TableRowsLink, RowsJudgedByValue)
{
    const std::string manyZeros(200, '0');
    const struct {
        std::string text;
        unsigned long rows;  // 0: refused with problem
        std::string key, problem;
    } cases[] = {
        {"10 TT:", 10, "TT:", ""},
        {"0000000010 TT:", 10, "TT:", ""},  // over 9 characters, value 10
        {manyZeros + "7 TT:", 7, "TT:", ""},
        {"1 TT:", 1, "TT:", ""},
        {"100000 TT:", maxRows, "TT:", ""},
        {"0100000 TT:", maxRows, "TT:", ""},
        {"  \t 10 \t  TT:all: x", 10, "TT:all: x", ""},  // blanks around ROWS; the key is the rest
        {"10", 10, "", ""},                             // no key: the caller's message
        {"10   ", 10, "", ""},
        {"0 TT:", 0, "", notWhole("0")},
        {"0000000000 TT:", 0, "", notWhole("0000000000")},
        {"100001 TT:", 0, "", tooMany("100001")},
        {"200000 TT:", 0, "", tooMany("200000")},
        {"99999999999999999999999999 TT:", 0, "", tooMany("99999999999999999999999999")},
        {"18446744073709551626 TT:", 0, "", tooMany("18446744073709551626")},  // 2^64 + 10
        {manyZeros + "100001 TT:", 0, "", tooMany(manyZeros + "100001")},
        {"-1 TT:", 0, "", notWhole("-1")},
        {"+10 TT:", 0, "", notWhole("+10")},
        {"0x10 TT:", 0, "", notWhole("0x10")},
        {"1e3 TT:", 0, "", notWhole("1e3")},
        {"abc TT:", 0, "", notWhole("abc")},
        {"TT:", 0, "", notWhole("TT:")},
        {"", 0, "", notWhole("")},
        {"   ", 0, "", notWhole("")},
    };
    for (const auto &c : cases) {
        unsigned long rows = 0;
        std::string key = "untouched";
        const std::string problem = tickwise::device::readRowsLink(c.text, maxRows, rows, key);
        EXPECT_EQ(c.problem, problem) << '"' << c.text << '"';
        if (c.problem.empty()) {
            EXPECT_EQ(c.rows, rows) << '"' << c.text << '"';
            EXPECT_EQ(c.key, key) << '"' << c.text << '"';
        }
    }
}

}  // namespace
