// A name as the reports write it (ListedName.h).  Every Base's shell runs
// a line through macro expansion, which expands "$(" and "${" outside
// single quotes and keeps a backslash with the character after it, and
// then splits it into words, honouring a backslash outside quotes only and
// ending a quoted part at its first closing quote.  A single-quoted part
// without '\'' and '\\' and the pairs "\'" and "\\" outside quotes are read
// alike by both steps on every Base.
#include "ListedName.h"

#include <cstdio>
#include <cstring>

namespace {

// The length of the printable character that starts at name[i]: 1 for
// printable ASCII, 2 to 4 for a well-formed UTF-8 sequence that is not a
// C1 control character, 0 for anything else.
size_t printableLength(const std::string &name, size_t i)
{
    const unsigned char lead = static_cast<unsigned char>(name[i]);
    if (lead >= 0x20 && lead < 0x7f)
        return 1;
    // The range of the second byte and the length, by the lead byte
    // (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF).
    unsigned char low = 0x80, high = 0xbf;
    size_t length = 0;
    if (lead == 0xc2) {
        low = 0xa0;  // U+0080 to U+009F are control characters
        length = 2;
    } else if (lead > 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead == 0xe0) {
        low = 0xa0;
        length = 3;
    } else if (lead == 0xed) {
        high = 0x9f;
        length = 3;
    } else if (lead > 0xe0 && lead <= 0xef) {
        length = 3;
    } else if (lead == 0xf0) {
        low = 0x90;
        length = 4;
    } else if (lead == 0xf4) {
        high = 0x8f;
        length = 4;
    } else if (lead > 0xf0 && lead < 0xf4) {
        length = 4;
    }
    if (length == 0 || name.size() - i < length)
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char c = static_cast<unsigned char>(name[i + k]);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xbf))
            return 0;
    }
    return length;
}

// Whether the shell takes this printable ASCII character as itself outside
// quotes: not a separator, quote, escape, redirection or macro reference.
bool plainOutsideQuotes(char c)
{
    return c != ' ' && !std::strchr("\"'\\(),<>$", c);
}

std::string unreadableForm(const std::string &name)
{
    std::string text = tickwise::listedUnreadable;
    text += '"';
    for (size_t i = 0; i < name.size();) {
        const size_t length = printableLength(name, i);
        if (length == 0) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(name[i]));
            text += escape;
            ++i;
            continue;
        }
        if (name[i] == '"' || name[i] == '\\')
            text += '\\';
        text.append(name, i, length);
        i += length;
    }
    return text + '"';
}

}  // namespace

const char tickwise::listedUnreadable[] = "[cannot be read back] ";

std::string tickwise::listedName(const std::string &name)
{
    bool bare = !name.empty();
    for (size_t i = 0; i < name.size();) {
        const size_t length = printableLength(name, i);
        if (length == 0)
            return unreadableForm(name);
        if (length == 1 && !plainOutsideQuotes(name[i]))
            bare = false;
        i += length;
    }
    if (bare)
        return name;
    if (name.empty())
        return "''";
    std::string word;
    bool quoted = false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool escaped = c == '\'' || c == '\\';
        if (escaped == quoted) {
            word += '\'';
            quoted = !quoted;
        }
        if (escaped)
            word += '\\';
        word += c;
    }
    if (quoted)
        word += '\'';
    return word;
}
