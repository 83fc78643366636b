// A small JSON reader for the trace files the tests read back: strict
// enough to refuse what is not JSON (a trailing comma, a bare word, an
// unescaped control character), and keeping each number's text, so that
// times in microseconds with 3 decimals are read to the nanosecond.
#pragma once

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// One node of the parsed tree. kind tells which other field holds the value; the rest keep their
// defaults, and a null leaves them all so.
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    std::string text;  // a string's value, or a number's digits
    std::vector<Json> items;
    std::map<std::string, Json> members;

    // Converts the kept text at each call and does not look at kind: a node without text, such as
    // an array, gives 0.
    double number() const { return std::strtod(text.c_str(), nullptr); }
    // A number of microseconds with up to 3 decimals, in nanoseconds.
    long long nanos() const
    {
        // Works on the text because a double near 1.7e15, the microseconds since 1970, moves in
        // steps of 0.25 and would lose the decimals. "12.5" gives whole 12 and frac "5", padded
        // and cut to "500", so 12500. The sign is taken from the text since whole cannot carry it
        // for "-0.25", which gives -250.
        const size_t dot = text.find('.');
        const bool negative = !text.empty() && text[0] == '-';
        long long whole = std::atoll(text.substr(0, dot).c_str());
        std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
        frac = (frac + "000").substr(0, 3);
        const long long ns = (negative ? -whole : whole) * 1000 + std::atoll(frac.c_str());
        return negative ? -ns : ns;
    }
    // Throws on a missing key, and so on any node that is not an object; ask has() first for an
    // optional member. The reference points into this node, so an address kept from it needs the
    // tree alive.
    const Json &operator[](const std::string &key) const
    {
        const auto found = members.find(key);
        if (found == members.end())
            throw std::runtime_error("no member " + key);
        return found->second;
    }
    bool has(const std::string &key) const { return members.count(key) != 0; }
};

// A recursive descent reader with one cursor, m_At, which each reading method leaves just past
// what it took. value() picks the kind from the first character and calls itself for nested
// values. Any error throws out of the whole parse, so no partial tree is returned.
class JsonReader {
public:
    // Throws std::runtime_error, saying where, on what is not JSON.
    static Json parse(const std::string &text)
    {
        JsonReader reader(text);
        Json value = reader.value();
        reader.blanks();
        if (reader.m_At != text.size())
            reader.fail("text after the value");
        return value;
    }

private:
    explicit JsonReader(const std::string &text) : m_Text(text) {}

    [[noreturn]] void fail(const std::string &what) const
    {
        throw std::runtime_error(what + " at offset " + std::to_string(m_At));
    }
    void blanks()
    {
        while (m_At < m_Text.size() && (m_Text[m_At] == ' ' || m_Text[m_At] == '\n' ||
                                        m_Text[m_At] == '\r' || m_Text[m_At] == '\t'))
            ++m_At;
    }
    // Does not advance past the character it returns. As it throws at the end of the text, a
    // caller may index m_Text[m_At] right after it.
    char peek()
    {
        blanks();
        if (m_At >= m_Text.size())
            fail("end of text");
        return m_Text[m_At];
    }
    void expect(char c)
    {
        if (peek() != c)
            fail(std::string("expected ") + c);
        ++m_At;
    }
    void word(const char *w)
    {
        const std::string s(w);
        if (m_Text.compare(m_At, s.size(), s) != 0)
            fail("bad word");
        m_At += s.size();
    }
    Json value()
    {
        Json v;
        const char c = peek();
        if (c == '{') {
            v.kind = Json::Object;
            ++m_At;
            if (peek() == '}') {
                ++m_At;
                return v;
            }
            for (;;) {
                // Also runs after a comma, so that {"a":1,} is refused here, at the closing brace.
                if (peek() != '"')
                    fail("expected a key");
                const std::string key = string();
                expect(':');
                // A repeated key keeps its last value.
                v.members[key] = value();
                if (peek() == ',') {
                    ++m_At;
                    continue;
                }
                expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = Json::Array;
            ++m_At;
            if (peek() == ']') {
                ++m_At;
                return v;
            }
            for (;;) {
                // After a trailing comma value() meets the ']', takes it for a number without
                // digits and fails with "bad value".
                v.items.push_back(value());
                if (peek() == ',') {
                    ++m_At;
                    continue;
                }
                expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = Json::String;
            v.text = string();
            return v;
        }
        if (c == 't' || c == 'f') {
            v.kind = Json::Bool;
            v.boolean = c == 't';
            word(c == 't' ? "true" : "false");
            return v;
        }
        if (c == 'n') {
            word("null");
            return v;
        }
        // Whatever began with none of the characters above must be a number. start lies before the
        // minus so that text keeps the sign, digits after it so that a lone "-" is refused.
        v.kind = Json::Number;
        const size_t start = m_At;
        if (m_Text[m_At] == '-')
            ++m_At;
        const size_t digits = m_At;
        while (m_At < m_Text.size() && std::string("0123456789.eE+-").find(m_Text[m_At]) != std::string::npos)
            ++m_At;
        if (m_At == digits)
            fail("bad value");
        v.text = m_Text.substr(start, m_At - start);
        return v;
    }
    std::string string()
    {
        expect('"');
        std::string out;
        while (m_At < m_Text.size() && m_Text[m_At] != '"') {
            // Unsigned, because bytes of 0x80 and up, as in UTF-8 text, would be negative in a
            // signed char and fail the control character test.
            const unsigned char c = static_cast<unsigned char>(m_Text[m_At++]);
            if (c < 0x20)
                fail("control character in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (m_At >= m_Text.size())
                fail("end of text");
            const char e = m_Text[m_At++];
            switch (e) {
            case '"': case '\\': case '/': out += e; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                if (m_At + 4 > m_Text.size())
                    fail("short \\u escape");
                // Writes the code as one to three bytes of UTF-8. 00E9 takes the two-byte branch:
                // 0xC0 | 3 and 0x80 | 0x29 give C3 A9. 20AC takes the three-byte one and gives E2
                // 82 AC.
                const unsigned long code = std::strtoul(m_Text.substr(m_At, 4).c_str(), nullptr, 16);
                m_At += 4;
                if (code < 0x80) {
                    out += static_cast<char>(code);
                } else if (code < 0x800) {
                    out += static_cast<char>(0xC0 | (code >> 6));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | (code >> 12));
                    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                }
                break;
            }
            default: fail("bad escape");
            }
        }
        // If the loop ran out of text, this reports the missing quote as "end of text".
        expect('"');
        return out;
    }

    // Not a copy: the text must outlive the reader. parse() drops its reader before it returns,
    // and the nodes hold their own strings.
    const std::string &m_Text;
    size_t m_At = 0;
};
