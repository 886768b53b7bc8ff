// The registry's text format: the parsed form of one root's file, read from and written back to
// REGEDIT4-style text, and the names and paths of its keys.
#include "platform/registry.h"

#include "platform/registry_internal.h"
#include "platform/text.h"

#include <cctype>
#include <cstdio>
#include <sstream>

namespace purgix::platform {
namespace registry_keys {

// Names compare after AsciiLower on both sides, so "Software" and "SOFTWARE" are the same key or
// value.
bool SameName(std::string_view a, std::string_view b) {
    return platform::AsciiLower(a) == platform::AsciiLower(b);
}

// Empty parts are dropped, so "\\a\\\\b\\" gives {"a", "b"} and an empty path gives no parts at
// all.
std::vector<std::string> SplitPath(const std::string& path, char sep) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == sep) {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

// Parts are joined with one backslash, so {"a", "b"} gives "a\\b"; the inverse of SplitPath for
// paths without empty parts.
std::string JoinKey(const std::vector<std::string>& parts) {
    std::string s;
    for (const std::string& p : parts)
        s += (s.empty() ? "" : "\\") + p;
    return s;
}

} // namespace registry_keys

using namespace registry_keys;

namespace {

// Any root other than HKEY_CURRENT_USER is written and checked as HKEY_LOCAL_MACHINE.
const char* RootName(RegRootKey root) {
    return root == HKEY_CURRENT_USER ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

// ---- the text format ------------------------------------------------------------------------

std::string Quote(const std::string& s) {
    // Only backslash and quote are escaped, which are exactly the two escapes Unquote accepts; for
    // example a"b becomes "a\"b".
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Writes lower-case two-digit bytes separated by commas, so {0x01, 0xab} becomes "01,ab" and no
// bytes give an empty string; buf holds two digits and the terminator.
std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        if (i > 0)
            out += ',';
        out += buf;
    }
    return out;
}

// Appends the terminating NUL that BytesToString removes again on reading.
std::vector<std::uint8_t> StringBytes(const std::string& s) {
    std::vector<std::uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

std::string ValueText(const RegValue& v) {
    switch (v.type) {
    case REG_SZ: {
        // A quoted string holds one line; text with control characters goes in hex form.
        for (unsigned char c : v.text)
            if (c < 0x20)
                return "hex(1):" + HexBytes(StringBytes(v.text));
        return Quote(v.text);
    }
    case REG_EXPAND_SZ:
        return "hex(2):" + HexBytes(StringBytes(v.text));
    case REG_DWORD: {
        char buf[16];
        // Always eight hex digits, as ParseData requires exactly eight; 255 becomes
        // "dword:000000ff".
        std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(v.number));
        return buf;
    }
    case REG_QWORD: {
        // Least significant byte first, so 0x0102 becomes "02,01,00,00,00,00,00,00", which
        // ParseData reassembles the same way.
        std::vector<std::uint8_t> b(8);
        for (int i = 0; i < 8; ++i)
            b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v.number >> (8 * i));
        return "hex(b):" + HexBytes(b);
    }
    // Each string ends in a NUL and one more NUL closes the list: {"a", "b"} gives
    // "61,00,62,00,00", and an empty list gives "00".
    case REG_MULTI_SZ: {
        std::vector<std::uint8_t> b;
        for (const std::string& s : v.strings) {
            b.insert(b.end(), s.begin(), s.end());
            b.push_back(0);
        }
        b.push_back(0);
        return "hex(7):" + HexBytes(b);
    }
    case REG_BINARY:
        return "hex:" + HexBytes(v.bytes);
    default:
        // Other types are written as hex(<type in hex>) followed by their raw bytes.
        return "hex(" +
               [&] {
                   char buf[16];
                   std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(v.type));
                   return std::string(buf);
               }() +
               "):" + HexBytes(v.bytes);
    }
}

// Every parse error carries the line number where the offending entry starts or where a
// continuation ran out.
[[noreturn]] void Malformed(std::size_t line, const std::string& what) {
    throw ERegistryParseError("line " + std::to_string(line) + ": " + what);
}

// Reads a quoted string at s[pos] (which is '"'); returns the text and moves pos past it.
std::string Unquote(const std::string& s, std::size_t& pos, std::size_t line) {
    std::string out;
    ++pos;
    while (pos < s.size()) {
        const char c = s[pos++];
        if (c == '"')
            return out;
        if (c == '\\') {
            if (pos >= s.size() || (s[pos] != '\\' && s[pos] != '"'))
                Malformed(line, "bad escape in string");
            out += s[pos++];
        } else {
            out += c;
        }
    }
    Malformed(line, "unterminated string");
}

// Blanks and tabs are skipped anywhere, which lets continued lines keep their indentation; a comma
// ends a byte, a leading or doubled comma is an error, and a trailing comma is accepted.
std::vector<std::uint8_t> ParseHex(std::string_view s, std::size_t line) {
    std::vector<std::uint8_t> bytes;
    std::string digits;
    auto flush = [&] {
        if (digits.empty())
            return;
        if (digits.size() > 2)
            Malformed(line, "bad hex byte");
        // More than two digits was rejected above, so the parse of one or two hex digits cannot
        // fail.
        bytes.push_back(*ParseUnsigned<std::uint8_t>(digits, 16)); // 1 or 2 hex digits
        digits.clear();
    };
    for (char c : s) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
        } else if (c == ',') {
            if (digits.empty())
                Malformed(line, "empty hex byte");
            flush();
        } else if (c != ' ' && c != '\t') {
            Malformed(line, "bad character in hex data");
        }
    }
    flush();
    return bytes;
}

// Removes only one trailing NUL; NULs inside the data stay in the text.
std::string BytesToString(const std::vector<std::uint8_t>& b) {
    std::string s(b.begin(), b.end());
    if (!s.empty() && s.back() == '\0')
        s.pop_back();
    return s;
}

// A quoted string must end the data; dword takes exactly eight hex digits; "hex:" means REG_BINARY
// and "hex(t):" takes the type t in hex, where "hex():" with no type is an error.
RegValue ParseData(const std::string& data, std::size_t line) {
    if (!data.empty() && data.front() == '"') {
        std::size_t pos = 0;
        RegValue v = RegValue::String(Unquote(data, pos, line));
        if (pos != data.size())
            Malformed(line, "text after string");
        return v;
    }
    if (data.rfind("dword:", 0) == 0) {
        const std::string digits = data.substr(6);
        const auto value = ParseUnsigned<std::uint32_t>(digits, 16);
        if (digits.size() != 8 || !value)
            Malformed(line, "bad dword");
        return RegValue::Dword(*value);
    }
    std::uint32_t type = REG_BINARY;
    std::string rest;
    if (data.rfind("hex:", 0) == 0) {
        rest = data.substr(4);
    } else if (data.rfind("hex(", 0) == 0) {
        const auto close = data.find("):");
        if (close == std::string::npos || close == 4)
            Malformed(line, "bad hex type");
        const auto t =
            ParseUnsigned<std::uint32_t>(std::string_view(data).substr(4, close - 4), 16);
        if (!t)
            Malformed(line, "bad hex type");
        type = *t;
        rest = data.substr(close + 2);
    } else {
        Malformed(line, "unknown value form");
    }
    const std::vector<std::uint8_t> bytes = ParseHex(rest, line);
    RegValue v;
    v.type = static_cast<RegDataType>(type);
    // The type picks how the bytes are read: text for the two string types, exactly eight or four
    // little-endian bytes for qword and dword, NUL-separated strings for multi-strings, and raw
    // bytes for all others.
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        v.text = BytesToString(bytes);
        break;
    case REG_QWORD:
        if (bytes.size() != 8)
            Malformed(line, "bad qword");
        for (int i = 0; i < 8; ++i)
            v.number |= static_cast<std::uint64_t>(bytes[static_cast<std::size_t>(i)]) << (8 * i);
        break;
    case REG_DWORD:
        if (bytes.size() != 4)
            Malformed(line, "bad dword");
        for (int i = 0; i < 4; ++i)
            v.number |= static_cast<std::uint64_t>(bytes[static_cast<std::size_t>(i)]) << (8 * i);
        break;
    // Example: "61,00,00,62,00,00" gives {"a", "", "b"}; an empty string inside the list is kept,
    // only the final NUL after an ended string closes it, and text without a closing NUL is still
    // kept.
    case REG_MULTI_SZ: {
        std::string cur;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == 0) {
                if (cur.empty() && (i + 1 == bytes.size()))
                    break; // the closing empty string
                v.strings.push_back(cur);
                cur.clear();
            } else {
                cur += static_cast<char>(bytes[i]);
            }
        }
        if (!cur.empty())
            v.strings.push_back(cur);
        break;
    }
    default:
        v.bytes = bytes;
    }
    return v;
}

} // namespace

// The same factory makes REG_SZ and REG_EXPAND_SZ values, depending on `t`.
RegValue RegValue::String(std::string s, RegDataType t) {
    RegValue v;
    v.type = t;
    v.text = std::move(s);
    return v;
}
RegValue RegValue::Dword(std::uint32_t n) {
    RegValue v;
    v.type = REG_DWORD;
    v.number = n;
    return v;
}
RegValue RegValue::Qword(std::uint64_t n) {
    RegValue v;
    v.type = REG_QWORD;
    v.number = n;
    return v;
}
RegValue RegValue::Binary(std::vector<std::uint8_t> b) {
    RegValue v;
    v.type = REG_BINARY;
    v.bytes = std::move(b);
    return v;
}
RegValue RegValue::MultiString(std::vector<std::string> s) {
    RegValue v;
    v.type = REG_MULTI_SZ;
    v.strings = std::move(s);
    return v;
}

// A linear search comparing whole paths without regard to case; the path must already be in joined
// form without leading or doubled backslashes, as Resolve and JoinKey produce it.
RegistryHive::Key* RegistryHive::Find(const std::string& path) {
    for (Key& k : keys)
        if (SameName(k.path, path))
            return &k;
    return nullptr;
}

// Reuses the non-const search, which changes nothing.
const RegistryHive::Key* RegistryHive::Find(const std::string& path) const {
    return const_cast<RegistryHive*>(this)->Find(path);
}

// Each prefix of the path is looked up and created when missing, so with "SOFTWARE" present,
// Create("Software\\Foo") makes "SOFTWARE\\Foo"; a path with no parts throws.
RegistryHive::Key& RegistryHive::Create(const std::string& path) {
    // Parents first; an existing parent keeps its spelling.
    std::string spelled;
    Key* key = nullptr;
    for (const std::string& part : SplitPath(path, '\\')) {
        const std::string sub = spelled.empty() ? part : spelled + "\\" + part;
        key = Find(sub);
        if (key == nullptr) {
            keys.push_back({sub, {}});
            key = &keys.back();
        }
        spelled = key->path;
    }
    if (key == nullptr)
        throw ERegistryError("cannot create the root itself");
    return *key;
}

// Removes the key and every key below it, ignoring case; appending the backslash keeps "a\\b" from
// also removing "a\\bc"; returns whether anything was removed.
bool RegistryHive::Delete(const std::string& path) {
    const std::string lower = platform::AsciiLower(JoinKey(SplitPath(path, '\\')));
    if (lower.empty())
        return false;
    const auto before = keys.size();
    std::erase_if(keys, [&](const Key& k) {
        const std::string l = platform::AsciiLower(k.path);
        return l == lower || l.rfind(lower + "\\", 0) == 0;
    });
    return keys.size() != before;
}

// Reads line by line: joins continued hex lines, skips blanks and ';' comments, requires REGEDIT4
// before anything else, then handles key headers and value lines.
RegistryHive RegistryHive::Parse(const std::string& text, RegRootKey root) {
    RegistryHive hive;
    std::istringstream in(text);
    std::string raw;
    std::size_t lineNo = 0;
    bool header = false;
    Key* current = nullptr;
    const std::string rootName = RootName(root);
    while (std::getline(in, raw)) {
        ++lineNo;
        // Handles files with CRLF line ends.
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        // Hex data may continue on the next line after a trailing backslash.
        while (!raw.empty() && raw.back() == '\\' && raw.find("=hex") != std::string::npos) {
            std::string next;
            if (!std::getline(in, next))
                Malformed(lineNo, "continuation at end of file");
            ++lineNo;
            if (!next.empty() && next.back() == '\r')
                next.pop_back();
            raw.pop_back();
            raw += next;
        }
        std::string line = raw;
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == ';')
            continue;
        line = line.substr(first);
        if (!header) {
            // The header must be exactly REGEDIT4 after leading blanks; trailing text on that line
            // is an error.
            if (line != "REGEDIT4")
                Malformed(lineNo, "missing REGEDIT4 header");
            header = true;
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']')
                Malformed(lineNo, "unterminated key");
            // The first part must name this root ignoring case; a header naming the root alone
            // leaves no current key, so values under it are rejected.
            const std::string full = line.substr(1, line.size() - 2);
            const auto parts = SplitPath(full, '\\');
            if (parts.empty() || !SameName(parts.front(), rootName))
                Malformed(lineNo, "key outside " + rootName);
            const std::string path = JoinKey({parts.begin() + 1, parts.end()});
            // A key that appears twice is merged, since Create returns the existing key.
            current = path.empty() ? nullptr : &hive.Create(path);
            continue;
        }
        if (current == nullptr)
            Malformed(lineNo, "value outside a key");
        std::string name;
        std::size_t pos = 0;
        // '@' stands for the default value, whose name is empty.
        if (line.front() == '@') {
            pos = 1;
        } else if (line.front() == '"') {
            name = Unquote(line, pos, lineNo);
        } else {
            Malformed(lineNo, "bad value name");
        }
        if (pos >= line.size() || line[pos] != '=')
            Malformed(lineNo, "missing '='");
        RegValue value = ParseData(line.substr(pos + 1), lineNo);
        // A repeated value name replaces the earlier value in place, so the last one in the file
        // wins.
        bool replaced = false;
        for (Value& v : current->values)
            if (SameName(v.name, name)) {
                v.value = value;
                replaced = true;
            }
        if (!replaced)
            current->values.push_back({name, std::move(value)});
    }
    // Text that is empty or holds only comments has no header and is rejected.
    if (!header)
        Malformed(lineNo, "missing REGEDIT4 header");
    return hive;
}

// Every key is written in stored order, even without values, so empty keys survive the round trip;
// a blank line precedes each key header.
std::string RegistryHive::Serialize(RegRootKey root) const {
    std::string out = "REGEDIT4\n";
    for (const Key& k : keys) {
        out += "\n[" + std::string(RootName(root)) + "\\" + k.path + "]\n";
        for (const Value& v : k.values)
            out += (v.name.empty() ? std::string("@") : Quote(v.name)) + "=" + ValueText(v.value) +
                   "\n";
    }
    return out;
}

} // namespace purgix::platform
