// Texts for the user that a front end may show in its own language. A text is handed on as its
// exact English format (printf style: %s, %d, %.2f, %%) with its arguments, never filled in:
// the command line and the wipe log show the English form, the window looks the format up in
// its translation and fills in the same arguments, numbers with the separators of its language.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Marks an English text that the window shows in its language: its string table holds the text
// under the context "Engine" (scripts/update-translations.sh collects the marked texts).
#define PURGIX_TEXT(context, english) english

namespace purgix::platform {

struct TText {
    using Arg = std::variant<std::string, std::int64_t, double>;

    std::string format; // the English text; a "%" conversion per argument, "%%" for "%"
    std::vector<Arg> args;

    TText() = default;
    TText(std::string english) : format(std::move(english)) {} // NOLINT: a text without arguments
    TText(const char* english) : format(english) {}            // NOLINT
    TText(std::string english, std::vector<Arg> arguments)
        : format(std::move(english)), args(std::move(arguments)) {}

    // The English form, numbers with "." as decimal point.
    std::string English() const;
    bool Empty() const noexcept { return format.empty(); }

    friend bool operator==(const TText&, const TText&) = default;
};

// Looks up the format in a language (returns it unchanged when it has no translation).
using TTranslate = std::function<std::string(std::string_view english)>;

// Fills in `text` after translating its format: each conversion takes the next argument (a
// number given for %s is written plainly; a string given for a number conversion as it is),
// the decimal point of %f conversions is `decimalPoint`. Missing arguments leave the
// conversion out; a lone "%" at the end stays.
std::string Render(const TText& text, const TTranslate& translate = {}, char decimalPoint = '.');

} // namespace purgix::platform
