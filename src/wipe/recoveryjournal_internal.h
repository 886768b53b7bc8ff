// The record format of the recovery journals, shared by the journal that writes the records and
// the replay that reads them back.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace purgix::journal {

constexpr std::string_view kHeader = "purgix-journal 2";
// Journals of the version before tip entries named their extended length: still replayed, but
// such a tip entry never cuts a file (its extended length is taken to be its length).
constexpr std::string_view kHeaderV1 = "purgix-journal 1";
constexpr std::string_view kSuffix = ".journal";

// ---- times ----------------------------------------------------------------------------------

struct timespec Now();
struct timespec Plus(struct timespec t, std::chrono::milliseconds d);
bool Before(const struct timespec& a, const struct timespec& b);
bool Same(const struct timespec& a, const struct timespec& b);

// ---- records --------------------------------------------------------------------------------

// FNV-1a, 64 bits: tells a torn or damaged line from a record. It is no protection against
// whoever may write the journal folder; the replay's own checks are.
std::uint64_t Checksum(std::string_view text);
std::string Hex16(std::uint64_t v);

// Paths go into a record without blanks or line ends: every byte outside the printable ASCII
// letters, and '%', as %XX.
std::string EncodePath(const std::string& path);

// An absolute path of the kind the wiper journals: no empty, "." or ".." names, no NUL, not
// the root itself.
bool IsPlainAbsolutePath(const std::string& path);

std::string Num(std::int64_t v);
std::string UNum(std::uint64_t v);
std::string TimeFields(const struct timespec& t);

// A name stage's prefix: capital letters, as many as an 8.3 name leaves room for.
bool IsNamePrefix(std::string_view text);
// An optional unsigned 32-bit value of a record: "-" for none.
std::string Optional(bool present, std::uint32_t value);

enum class Kind { tip, folder, file, reserve, names };

// The attributes a tip entry puts back; -1 where the entry names none.
struct TipAttributes {
    std::int64_t mode = -1;
    std::int64_t inodeFlags = -1;
    std::int64_t ntfsAttrib = -1;
};

struct Entry {
    std::uint64_t id = 0;
    Kind kind = Kind::tip;
    std::string path; // the file or folder; the sysfs file of a reserve entry
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    struct timespec birth {
        - 1, 0
    };
    std::int64_t value = 0;    // tip: the length; reserve: the old value
    std::int64_t extended = 0; // tip: the length the tip extends the file to
    struct timespec atime {};
    struct timespec mtime {};
    struct timespec until {};
    TipAttributes attributes; // tip entries: the attributes to put back
    // Name-stage entries: the prefix of the files made and when the job started.
    std::string prefix;
    struct timespec start {};
};

// The open entries of a journal's text, in the order they were made; `malformed` counts the
// records that were not well-formed (a line torn by a crash, damage). A text without the
// header has no entries.
std::vector<Entry> ParseJournal(std::string_view text, int& malformed,
                                std::vector<std::string>& notes, const std::string& name);

} // namespace purgix::journal
