// How the reports write a record's name (internal): as one word that the
// IOC shell of every supported Base (3.15 to 7.0.8) reads back as exactly
// that name, so that a name copied from a report can be pasted into a
// shell command (ShowContextTimer NAME).
#pragma once

#include <string>

namespace tickwise {

// The name as the reports write it:
// - bare when every byte is a printable character that the shell takes
//   as itself outside quotes (not a blank, '"', '\'', '\\', '(', ')', ',',
//   '<', '>' or '$'), UTF-8 characters included;
// - otherwise between single quotes, where the shell neither splits the
//   word nor expands "$(...)" or "${...}", except that each '\'' and '\\'
//   is written outside the quotes after a backslash ('' for the empty
//   name);
// - a name that no line can carry visibly (a control character, or bytes
//   that are not a printable UTF-8 character) cannot be read back: it is
//   written as listedUnreadable, then the name between double quotes with
//   '"' and '\\' after a backslash and each such byte as \xHH.
// The result holds printable characters only.  Thread-safe; may throw
// std::bad_alloc.
std::string listedName(const std::string &name);

// What starts the form of a name that cannot be read back.
extern const char listedUnreadable[];

}  // namespace tickwise
