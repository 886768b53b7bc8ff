// Small text helpers shared by every layer.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace purgix::platform {

// Lower-cases ASCII letters only (names compared "without regard to case" are ASCII here:
// method GUIDs, XML element names, registry names).
inline std::string AsciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

inline bool EqualNoCase(std::string_view a, std::string_view b) {
    return AsciiLower(a) == AsciiLower(b);
}

// The value of one hexadecimal digit (either letter case); -1 for any other character.
inline int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The unsigned number that all of `text` spells in `base` (digits only: no sign, blank or
// prefix); nothing when `text` is empty, holds anything else, or names a value that T cannot
// hold. Numbers in files from a volume are read through this, so that no value overflows.
template <class T>
std::optional<T> ParseUnsigned(std::string_view text, int base = 10) {
    static_assert(std::is_unsigned_v<T>);
    T value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || ec != std::errc{} || ptr != end)
        return std::nullopt;
    return value;
}

// A folder path with a trailing "/" (an empty path stays empty).
inline std::string WithTrailingSlash(std::string path) {
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

// A path without its trailing "/"s ("/" itself stays as it is).
inline std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace purgix::platform
