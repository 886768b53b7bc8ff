// The wipe log: its lines, the texts of dates and targets, and the signed file it is saved to.
#include "wipe/wipelog.h"

#include "wipe/wipelog_internal.h"

#include "platform/codepage.h"
#include "platform/debug.h"
#include "platform/fileops.h"
#include "platform/io.h"
#include "platform/product.h"
#include "platform/syserror.h"

#include <locale.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <system_error>
#include <vector>

namespace purgix {

using namespace logtext;

namespace {

constexpr std::string_view kLineEnd = "<br>";
constexpr std::string_view kOpening = "<html><body style=\"font-family:Arial;Helvetica;Tahoma\">";
constexpr std::string_view kFailureHeading = "<h2>Unsuccesfully wiped data</h2>";
constexpr std::string_view kSuccessHeading = "<h2>Successfully wiped data</h2>";
constexpr std::string_view kHeadingGap = "<br><br>";
constexpr std::string_view kHiddenStart = "<div style=\"display:none\">";
constexpr std::string_view kEndTimePlaceholder = "%s";

std::string Join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += separator;
        out += LogEscape(items[i]);
    }
    return out;
}

// Removes what a trimming of a name drops: blanks and control characters at both ends.
std::string_view TrimBlanks(std::string_view s) {
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// A locale object, freed on scope exit.
class Locale {
public:
    explicit Locale(const char* name) : FLocale(::newlocale(LC_ALL_MASK, name, locale_t{})) {}
    Locale(const Locale&) = delete;
    Locale& operator=(const Locale&) = delete;
    ~Locale() {
        if (FLocale != locale_t{})
            ::freelocale(FLocale);
    }
    bool Valid() const noexcept { return FLocale != locale_t{}; }
    locale_t Get() const noexcept { return FLocale; }

private:
    locale_t FLocale;
};

std::string Format(const char* format, const std::tm& tm, locale_t locale) {
    std::string buffer(128, '\0');
    // strftime answers 0 both for a buffer too small and for an empty result; a few larger
    // buffers settle which one it was.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::size_t n = ::strftime_l(buffer.data(), buffer.size(), format, &tm, locale);
        if (n > 0)
            return buffer.substr(0, n);
        buffer.resize(buffer.size() * 8);
    }
    return {};
}

std::string DateTimeText(const std::tm& tm, bool midnight, locale_t locale) {
    std::string text = Format("%x", tm, locale);
    if (!midnight)
        text += ' ' + Format("%X", tm, locale);
    return text;
}

} // namespace

std::string LogEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t length = platform::DecodeUtf8At(text, i, c);
        if (length == 0) {
            // A byte that is no UTF-8 (a file name is any bytes on Linux) is shown as its value,
            // so that the document stays UTF-8 and the signature covers what a reader sees.
            static constexpr char kDigits[] = "0123456789ABCDEF";
            const auto b = static_cast<unsigned char>(text[i]);
            out += "\\x";
            out += kDigits[b >> 4];
            out += kDigits[b & 0x0F];
            ++i;
            continue;
        }
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '\r':
            out += "&#13;";
            break;
        case '\n':
            out += "&#10;";
            break;
        default:
            // The signature hashes the text in Windows-1252, where any other character would be
            // "?": as a numeric reference the character is signed as what it is.
            if (platform::InCp1252(c))
                out.append(text.substr(i, length));
            else
                out += "&#" + std::to_string(static_cast<std::uint32_t>(c)) + ";";
        }
        i += length;
    }
    return out;
}

namespace {

// The date (and, unless `dateOnly`, the time) in the user's locale, "C" as the fallback.
std::string LocalDateText(std::chrono::system_clock::time_point time, bool dateOnly) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const bool wholeSecond = time == seconds;
    const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr)
        return {};
    const bool midnight = wholeSecond && tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0;
    const bool noTime = dateOnly || midnight;

    // Workers write their logs at the same time; glibc loads and frees locales under a lock of its
    // own that is not part of its promises, so loading, formatting and freeing happen one at a time.
    static std::mutex localeLock;
    const std::lock_guard lock(localeLock);
    if (const Locale user(""); user.Valid()) {
        std::string text = DateTimeText(tm, noTime, user.Get());
        // A locale of another character set would put bytes into the log that are no UTF-8.
        if (platform::IsValidUtf8(text))
            return text;
    }
    const Locale c("C");
    return c.Valid() ? DateTimeText(tm, noTime, c.Get()) : std::string{};
}

} // namespace

std::string LogDateTimeText(std::chrono::system_clock::time_point time) {
    return LocalDateText(time, false);
}

std::string ShortDateText(std::chrono::system_clock::time_point time) {
    return LocalDateText(time, true);
}

std::string LogTitleLine() {
    return "<h2>Wipe Protocol - " + std::string(ProductTitle) + "</h2>";
}

std::string LogOperationLine(TWipeType type, const std::vector<std::string>& targets) {
    std::string line = "Operation:\t\t\t\t";
    switch (type) {
    case wt_device:
        line += "Wipe Drive " + Join(targets, ", ");
        break;
    case wt_partitions:
        line += "Wipe Partition " + Join(targets, ", ") + " ";
        break;
    case wt_file:
        line += "Wipe Files or Folders";
        break;
    case wt_freespace:
        line += "Overwrite Freespace of Drive " + Join(targets, ", ");
        break;
    }
    return line;
}

std::string PartitionLogName(std::string_view mountPoint, std::int32_t number) {
    if (mountPoint.empty())
        return std::to_string(number) + "(no driveletter)";
    return std::string(mountPoint);
}

TWipeLog::TWipeLog() : TWipeLog(std::chrono::system_clock::now) {}

TWipeLog::TWipeLog(TLogClock clock) {
    SetClock(std::move(clock));
}

void TWipeLog::SetClock(TLogClock clock) {
    FClock = clock ? std::move(clock) : TLogClock(std::chrono::system_clock::now);
}

void TWipeLog::CreateLogFile(const std::string& filename) {
    FLogFile.Reset();
    FLogFilename.clear();
    Clear();
    // No link is followed on the way to the file or at the file, and nothing but a regular file
    // with no other name is emptied: the log folder may be writable by others than the user who
    // runs the job. A file made here for the user who started the program through sudo or
    // pkexec is handed to that user.
    platform::NewFile file =
        platform::CreateFileNoLinks(filename, false, platform::ElevatedForOwner());
    if (!file.Ok()) {
        if (file.error == EINVAL)
            throw std::system_error(EINVAL, std::generic_category(),
                                    "the log file is not a regular file: " + filename);
        throw std::system_error(file.error, std::generic_category(),
                                "cannot create the log file " + filename + " (" +
                                    platform::NoLinksErrorText(file.error) + ")");
    }
    FLogFile = std::move(file.fd);
    FLogFilename = filename;
}

void TWipeLog::Clear() {
    FLogDataHeader.clear();
    FLogDataOK.clear();
    FLogDataError.clear();
    FLogDataHeaderDetails.clear();
    FEndTimeAt.reset();
}

void TWipeLog::Append(std::string& section, std::string_view markup) {
    section += markup;
    section += kLineEnd;
}

void TWipeLog::LogOK(std::string_view line) {
    const std::string text = LogEscape(line);
    Append(FLogDataOK, text);
    if (FOnDebugData)
        FOnDebugData("OK:" + text + std::string(kLineEnd));
}

void TWipeLog::LogError(std::string_view line) {
    const std::string text = LogEscape(line);
    FLogDataError += "<b>";
    Append(FLogDataError, text);
    FLogDataError += "</b>";
    if (FOnDebugData)
        FOnDebugData("Error:" + text + std::string(kLineEnd));
}

void TWipeLog::LogHeader(std::string_view line) {
    Append(FLogDataHeader, LogEscape(line));
}

void TWipeLog::LogHeaderDetail(std::string_view line) {
    Append(FLogDataHeaderDetails, LogEscape(line));
}

void TWipeLog::LogCanceledByUser() {
    LogHeader(kLogCancelNotice);
    LogOK(kLogCancelLine);
}

void TWipeLog::WriteHeader(TWipeType type, const std::vector<std::string>& targets) {
    Append(FLogDataHeader, LogTitleLine());
    Append(FLogDataHeader, LogOperationLine(type, targets));
    Append(FLogDataHeader, "");
}

void TWipeLog::WriteUserAndMethod(std::string_view userName, std::string_view methodName) {
    Append(FLogDataHeaderDetails, "");
    Append(FLogDataHeaderDetails, "<b>Executed by:</b>" + LogEscape(TrimBlanks(userName)));
    Append(FLogDataHeaderDetails, "<b>Wipe Algorithm:</b>" + LogEscape(methodName));
}

void TWipeLog::WriteHeaderDetails(std::string_view userName, std::string_view methodName) {
    WriteUserAndMethod(userName, methodName);
    Append(FLogDataHeaderDetails, "<b>Start Time:</b>" + LogEscape(LogDateTimeText(FClock())));
    FLogDataHeaderDetails += "<b>End Time:</b>";
    FEndTimeAt = FLogDataHeaderDetails.size();
    Append(FLogDataHeaderDetails, kEndTimePlaceholder);
}

void TWipeLog::WriteNotStarted(TWipeType type, const std::vector<std::string>& targets,
                               std::string_view userName, std::string_view methodName,
                               std::string_view failureLine) {
    WriteHeader(type, targets);
    LogHeader(kLogCancelNotice);
    WriteUserAndMethod(userName, methodName);
    LogError(failureLine);
}

std::string TWipeLog::Document() const {
    std::string details = FLogDataHeaderDetails;
    if (FEndTimeAt)
        details.replace(*FEndTimeAt, kEndTimePlaceholder.size(),
                        LogEscape(LogDateTimeText(FClock())));

    std::string document;
    document.reserve(kOpening.size() + FLogDataHeader.size() + details.size() +
                     FLogDataError.size() + FLogDataOK.size() + 256);
    document += kOpening;
    document += FLogDataHeader;
    document += details;
    if (!FLogDataError.empty()) {
        document += kFailureHeading;
        document += kHeadingGap;
        document += FLogDataError;
    }
    if (!FLogDataOK.empty()) {
        document += kSuccessHeading;
        document += kHeadingGap;
        document += FLogDataOK;
    }
    document += kHiddenStart;
    const std::string signature = LogSignature(document);
    document += kCrLf;
    document += kBeginMarker;
    document += kCrLf;
    document += signature;
    document += kCrLf;
    document += kEndMarker;
    document += kClosing;
    return document;
}

bool TWipeLog::Close() {
    if (!FLogFile)
        return false;
    const std::string content = std::string(kUtf8Bom) + Document();
    platform::UniqueFd fd = std::move(FLogFile);
    int error = platform::WriteAll(fd.Get(), content);
    if (error == 0 && ::fsync(fd.Get()) != 0)
        error = errno;
    if (fd.Reset() != 0 && error == 0)
        error = errno;
    if (error != 0) {
        platform::DebugOutput("Could not write the wipe log " + FLogFilename + ": " +
                              platform::SysErrorMessage(error));
        return false;
    }
    return true;
}

} // namespace purgix
