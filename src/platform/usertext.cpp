/*
 * Fills printf-style English formats with typed arguments. Render walks the format and copies
 * plain text, then hands each complete directive, with the next argument, to Convert. Convert
 * calls snprintf with a directive widened to the argument's type.
 */
#include "platform/usertext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace purgix::platform {
namespace {

// One argument under the conversion `directive` ("%", flags, width, precision, conversion letter).
std::string Convert(const std::string& directive, const TText::Arg& arg, char decimalPoint) {
    const char conversion = directive.back();
    const bool real = std::strchr("fFeEgG", conversion) != nullptr;
    const bool integer = std::strchr("diuxX", conversion) != nullptr;
    // A string argument ignores the directive entirely, including its width.
    if (const auto* s = std::get_if<std::string>(&arg))
        return *s;
    char buffer[128];
    if (const auto* i = std::get_if<std::int64_t>(&arg)) {
        if (real) {
            std::snprintf(buffer, sizeof buffer, directive.c_str(), static_cast<double>(*i));
        } else {
            // Integers print through a long long directive: "%5d" becomes "%5lld", and a
            // non-integer letter such as s becomes d, so "%s" becomes "%lld".
            const std::string wide = directive.substr(0, directive.size() - 1) + "ll" +
                                     (integer ? std::string(1, conversion) : std::string("d"));
            std::snprintf(buffer, sizeof buffer, wide.c_str(), static_cast<long long>(*i));
        }
    } else {
        const double d = std::get<double>(arg);
        if (real)
            std::snprintf(buffer, sizeof buffer, directive.c_str(), d);
        else
            std::snprintf(buffer, sizeof buffer, "%g", d);
    }
    std::string out = buffer;
    // Every "." in the output is replaced: with ',' the value 1.5 under "%.2f" gives "1,50".
    if (real || std::holds_alternative<double>(arg))
        std::replace(out.begin(), out.end(), '.', decimalPoint);
    return out;
}

} // namespace

std::string TText::English() const {
    return Render(*this);
}

std::string Render(const TText& text, const TTranslate& translate, char decimalPoint) {
    const std::string format = translate ? translate(text.format) : text.format;
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // Flags, width and precision, then the conversion letter.
        std::size_t end = i + 1;
        // Length modifiers are not in this set, so "%ld" is copied as text.
        while (end < format.size() && std::strchr("-+ #0123456789.", format[end]) != nullptr)
            ++end;
        if (end >= format.size() || std::strchr("sdiuxXfFeEgG", format[end]) == nullptr) {
            out += format[i];
            continue;
        }
        // A missing argument drops the directive; surplus arguments are never used.
        if (next < text.args.size())
            out += Convert(format.substr(i, end - i + 1), text.args[next++], decimalPoint);
        i = end;
    }
    return out;
}

} // namespace purgix::platform
