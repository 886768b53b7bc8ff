// The records of the recovery journals: how times, paths and numbers are written into a record,
// and how a journal's text is read back into its open entries.
#include "wipe/recoveryjournal_internal.h"

#include "platform/text.h"

#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>

namespace purgix::journal {
namespace {

// The name stage's prefix: capital letters, as many as an 8.3 name leaves room for.
constexpr std::size_t kMaxPrefix = 8;

// The longest path a record takes. The replay reaches a path one name at a time, so a tree
// deeper than one system call takes is journaled as well; the bound keeps a record readable.
constexpr std::size_t kMaxRecordedPath = 64 * 1024;

} // namespace

// ---- times ----------------------------------------------------------------------------------

struct timespec Now() {
    struct timespec t {};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

struct timespec Plus(struct timespec t, std::chrono::milliseconds d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    t.tv_sec += static_cast<time_t>(ns / 1000000000);
    t.tv_nsec += static_cast<long>(ns % 1000000000);
    if (t.tv_nsec >= 1000000000) {
        t.tv_nsec -= 1000000000;
        ++t.tv_sec;
    }
    return t;
}

bool Before(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool Same(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// ---- records --------------------------------------------------------------------------------

// FNV-1a, 64 bits: tells a torn or damaged line from a record. It is no protection against
// whoever may write the journal folder; the replay's own checks are.
std::uint64_t Checksum(std::string_view text) {
    std::uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Paths go into a record without blanks or line ends: every byte outside the printable ASCII
// letters, and '%', as %XX.
std::string EncodePath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        if (c > 0x20 && c < 0x7F && c != '%') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
std::string Hex16(std::uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

// An absolute path of the kind the wiper journals: no empty, "." or ".." names, no NUL, not
// the root itself.
bool IsPlainAbsolutePath(const std::string& path) {
    if (path.size() < 2 || path.size() > kMaxRecordedPath || path[0] != '/' || path.back() == '/' ||
        path.find('\0') != std::string::npos)
        return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string_view name(path.data() + start, slash - start);
        if (name.empty() || name == "." || name == "..")
            return false;
        start = slash + 1;
    }
    return true;
}

std::string Num(std::int64_t v) {
    return std::to_string(v);
}
std::string UNum(std::uint64_t v) {
    return std::to_string(v);
}

std::string TimeFields(const struct timespec& t) {
    return Num(t.tv_sec) + " " + Num(t.tv_nsec);
}

bool IsNamePrefix(std::string_view text) {
    if (text.empty() || text.size() > kMaxPrefix)
        return false;
    for (const char c : text)
        if (c < 'A' || c > 'Z')
            return false;
    return true;
}

std::string Optional(bool present, std::uint32_t value) {
    return present ? std::to_string(value) : std::string("-");
}

namespace {

std::optional<std::string> DecodePath(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = platform::HexDigit(text[i + 1]);
        const int lo = platform::HexDigit(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t blank = line.find(' ', start);
        if (blank == std::string_view::npos)
            blank = line.size();
        fields.push_back(line.substr(start, blank - start));
        start = blank + 1;
    }
    return fields;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
    if (text.empty() || text.size() > 24)
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

bool ParseTime(std::string_view sec, std::string_view nsec, struct timespec& t) {
    std::int64_t s = 0;
    std::int64_t ns = 0;
    if (!ParseNumber(sec, s) || !ParseNumber(nsec, ns) || ns < 0 || ns >= 1000000000)
        return false;
    t.tv_sec = static_cast<time_t>(s);
    t.tv_nsec = static_cast<long>(ns);
    return true;
}

// An optional unsigned 32-bit value of a record: "-" for none.
bool ParseOptional(std::string_view text, std::int64_t& value) {
    if (text == "-") {
        value = -1;
        return true;
    }
    std::uint32_t v = 0;
    if (!ParseNumber(text, v))
        return false;
    value = v;
    return true;
}

// Parses one record (its checksum already checked) into the list of open entries. False when
// it is not well-formed; the list is then unchanged.
bool ApplyRecord(std::string_view body, std::map<std::uint64_t, Entry>& open, bool v1) {
    const std::vector<std::string_view> f = Fields(body);
    if (f.size() < 2)
        return false;
    std::uint64_t id = 0;
    if (!ParseNumber(f[1], id) || id == 0)
        return false;
    const auto it = open.find(id);
    if (f[0] == "X" && f.size() == 2) {
        if (it == open.end())
            return false;
        open.erase(it);
        return true;
    }
    if (f[0] == "U" && f.size() == 4) {
        struct timespec until {};
        if (it == open.end() || it->second.kind != Kind::tip || !ParseTime(f[2], f[3], until))
            return false;
        it->second.until = until;
        return true;
    }
    if (it != open.end())
        return false; // an entry is made once
    Entry e;
    e.id = id;
    std::string_view path;
    if (f[0] == "T" && f.size() == (v1 ? 17u : 18u)) {
        e.kind = Kind::tip;
        const std::size_t x = v1 ? 0 : 1; // the extended length's field
        if (!ParseNumber(f[2], e.device) || !ParseNumber(f[3], e.inode) ||
            !ParseTime(f[4], f[5], e.birth) || !ParseNumber(f[6], e.value) || e.value < 0 ||
            (!v1 && (!ParseNumber(f[7], e.extended) || e.extended < e.value)) ||
            !ParseTime(f[7 + x], f[8 + x], e.atime) || !ParseTime(f[9 + x], f[10 + x], e.mtime) ||
            !ParseTime(f[11 + x], f[12 + x], e.until) ||
            !ParseOptional(f[13 + x], e.attributes.mode) || e.attributes.mode > 07777 ||
            !ParseOptional(f[14 + x], e.attributes.inodeFlags) ||
            !ParseOptional(f[15 + x], e.attributes.ntfsAttrib))
            return false;
        if (v1)
            e.extended = e.value;
        path = f[16 + x];
    } else if ((f[0] == "D" || f[0] == "F") && f.size() == 7) {
        e.kind = f[0] == "D" ? Kind::folder : Kind::file;
        if (!ParseNumber(f[2], e.device) || !ParseNumber(f[3], e.inode) ||
            !ParseTime(f[4], f[5], e.birth))
            return false;
        path = f[6];
    } else if (f[0] == "N" && f.size() == 10) {
        e.kind = Kind::names;
        if (!ParseNumber(f[2], e.device) || !ParseNumber(f[3], e.inode) ||
            !ParseTime(f[4], f[5], e.birth) || !ParseTime(f[6], f[7], e.start) ||
            !IsNamePrefix(f[8]))
            return false;
        e.prefix = std::string(f[8]);
        path = f[9];
    } else if (f[0] == "R" && f.size() == 5) {
        e.kind = Kind::reserve;
        if (!ParseNumber(f[2], e.device) || !ParseNumber(f[3], e.value) || e.value < 0)
            return false;
        path = f[4];
    } else {
        return false;
    }
    const std::optional<std::string> decoded = DecodePath(path);
    if (!decoded || !IsPlainAbsolutePath(*decoded))
        return false;
    e.path = *decoded;
    open.emplace(id, std::move(e));
    return true;
}

} // namespace

// The open entries of a journal's text, in the order they were made; `malformed` counts the
// records that were not well-formed (a line torn by a crash, damage). A text without the
// header has no entries.
std::vector<Entry> ParseJournal(std::string_view text, int& malformed,
                                std::vector<std::string>& notes, const std::string& name) {
    // By id: ids grow, so this is the order the entries were made in.
    std::map<std::uint64_t, Entry> open;
    // Room reserved ahead of the records is zeros: it ends the text.
    const std::size_t used = text.find_last_not_of('\0');
    text = text.substr(0, used == std::string_view::npos ? 0 : used + 1);
    std::size_t start = 0;
    int number = 0;
    bool header = false;
    bool v1 = false;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        ++number;
        const std::string where = name + " line " + std::to_string(number);
        if (end == std::string_view::npos) {
            ++malformed; // the last record was not written whole
            notes.push_back(where + ": incomplete record ignored");
            break;
        }
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!header) {
            v1 = line == kHeaderV1;
            if (line != kHeader && !v1) {
                ++malformed;
                notes.push_back(where + ": not a journal, nothing in it is acted on");
                return {};
            }
            header = true;
            continue;
        }
        const std::size_t mark = line.rfind(" ~");
        if (mark == std::string_view::npos || line.size() - mark != 18 ||
            line.substr(mark + 2) != Hex16(Checksum(line.substr(0, mark))) ||
            !ApplyRecord(line.substr(0, mark), open, v1)) {
            ++malformed;
            notes.push_back(where + ": malformed record ignored");
        }
    }
    std::vector<Entry> entries;
    entries.reserve(open.size());
    for (auto& [id, e] : open)
        entries.push_back(std::move(e));
    return entries;
}

} // namespace purgix::journal
