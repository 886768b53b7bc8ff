/*
 * Converts text between UTF-8, Windows-1252 and UTF-16. One validating decoder, DecodeUtf8, serves
 * every path that reads UTF-8 (DecodeUtf8At, IsValidUtf8, Utf8ToCp1252 and the stream class), and
 * AppendUtf8 writes all UTF-8 output. The single table kHighControls serves both directions for
 * bytes 0x80 to 0x9F; every other byte value equals its code point. Utf8ToCp1252Stream holds an
 * incomplete trailing sequence in FCarry between Convert calls and counts replacements in
 * FReplaced.
 */
#include "platform/codepage.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace purgix::platform {
namespace {

// The characters of the bytes 0x80 ... 0x9F. The five bytes without a character of their own
// map to the control character of the same number.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 0x98
};

constexpr char kReplacement = '?';

// Decodes the UTF-8 sequence at text[i]. Returns its length (1 to 4) and stores the character,
// or returns 0 when the byte at i does not start a well-formed sequence.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& out) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) {
        out = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // The lead byte sets the length, gives its payload bits as the start of the value and sets the
    // smallest value that length may carry. Example: E2 82 AC gives 2, then (2<<6)|0x02 = 0x82,
    // then (0x82<<6)|0x2C = 0x20AC, which is at least 0x800 and so accepted.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0; // a continuation byte, an overlong lead (C0, C1) or F5 ... FF
    }
    // A sequence cut off by the end of the text returns 0, like a malformed one; the stream tells
    // the two apart itself.
    if (text.size() - i < length)
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (b & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, so it is overlong; ED A0 80 gives the surrogate 0xD800;
    // F4 90 80 80 gives 0x110000.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    out = value;
    return length;
}

char ToCp1252(char32_t c) noexcept {
    // ASCII and 0xA0 to 0xFF share their values with their code points; anything else is searched
    // in the 32-entry table.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    for (std::size_t k = 0; k < kHighControls.size(); ++k)
        if (kHighControls[k] == c)
            return static_cast<char>(0x80 + k);
    // The result cannot tell a real "?" from an unmapped character, so callers compare the input
    // themselves.
    return kReplacement;
}

void AppendUtf8(std::string& out, char32_t c) {
    // Callers pass values up to 0x10FFFF, which fit the four-byte form.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::size_t DecodeUtf8At(std::string_view text, std::size_t i, char32_t& out) noexcept {
    // The bounds check lives here because DecodeUtf8 reads text[i] unchecked.
    return i < text.size() ? DecodeUtf8(text, i, out) : 0;
}

bool InCp1252(char32_t c) noexcept {
    // A "?" maps to kReplacement too, so it is accepted by its own test.
    return c == kReplacement || ToCp1252(c) != kReplacement;
}

void Utf8ToCp1252Stream::Convert(std::string_view piece, bool last, std::string& out) {
    std::string joined;
    std::string_view text = piece;
    // A copy is made only when bytes are carried over from the previous piece.
    if (!FCarry.empty()) {
        joined = FCarry + std::string(piece);
        FCarry.clear();
        text = joined;
    }
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t length = DecodeUtf8(text, i, c);
        if (length == 0) {
            // A lead byte whose sequence runs past the end of this piece is decided with the
            // next piece; a sequence never spans more than 4 bytes, so the carry stays small.
            const auto lead = static_cast<std::uint8_t>(text[i]);
            const std::size_t need = lead >= 0xC2 && lead <= 0xDF   ? 2
                                     : lead >= 0xE0 && lead <= 0xEF ? 3
                                     : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                    : 0;
            // The sequence is held only when more text may follow, its bytes run past the end and
            // every byte after the lead is a continuation. Example: a piece ending E2 82 needs 3
            // bytes with 2 left, so both are carried and the next piece's AC completes them.
            bool open = !last && need > 0 && text.size() - i < need;
            for (std::size_t k = i + 1; open && k < text.size(); ++k)
                open = (static_cast<std::uint8_t>(text[k]) & 0xC0) == 0x80;
            if (open) {
                FCarry.assign(text.substr(i));
                return;
            }
            // One "?" per bad byte, then decoding resumes at the next byte.
            out += kReplacement;
            ++FReplaced;
            ++i;
        } else {
            const char b = ToCp1252(c);
            // An input "?" stays "?" and is not counted as replaced.
            if (b == kReplacement && c != static_cast<char32_t>(kReplacement))
                ++FReplaced;
            out += b;
            i += length;
        }
    }
}

std::string Utf8ToCp1252(std::string_view utf8) {
    std::string out;
    // Each character becomes one byte, so the output is never longer than the input.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c = 0;
        const std::size_t length = DecodeUtf8(utf8, i, c);
        if (length == 0) {
            out += kReplacement;
            ++i;
        } else {
            out += ToCp1252(c);
            i += length;
        }
    }
    return out;
}

std::string Cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char ch : bytes) {
        const auto b = static_cast<std::uint8_t>(ch);
        // Bytes 0xA0 to 0xFF are their own code points and take two UTF-8 bytes each.
        AppendUtf8(out, b >= 0x80 && b <= 0x9F ? kHighControls[b - 0x80] : char32_t{b});
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // A high surrogate at the end or not followed by a low one, or a low one on its own.
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t length = DecodeUtf8(text, i, c);
        // Any bad byte, a cut-off final sequence included, fails the whole text.
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

} // namespace purgix::platform
