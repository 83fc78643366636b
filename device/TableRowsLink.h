// Internal to tickwiseDevice: the text of the table's rows link after its
// item ("@rows ROWS KEY"), read without a Base so that it can be tested
// alone.
#pragma once

#include <string>

namespace tickwise {
namespace device {

// Reads "ROWS KEY": ROWS is judged by its value, a whole number of decimal
// digits from 1 to maxRows, with any number of leading zeros and with
// blanks (spaces, tabs) before and after it; KEY is the rest after those
// blanks.  Returns empty with rowLimit and key set when ROWS is sound,
// otherwise the one message that says what is wrong with it:
//   ROWS of "TEXT" is not a whole number from 1 to MAX   (no digits, a
//                                                         sign, other text, 0)
//   ROWS of "TEXT" is more than MAX, the most rows a table shows
// A missing KEY leaves key empty, for the caller to report.  Never
// converts beyond the digits it needs, so a number of any length is judged
// without overflow.  Thread-safe; may throw std::bad_alloc.
std::string readRowsLink(const std::string &text, unsigned long maxRows, unsigned long &rowLimit,
                         std::string &key);

}  // namespace device
}  // namespace tickwise
