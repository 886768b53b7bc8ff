/*
 * Keeps a shared random generator, wipe passes that yield fixed, random or complemented bytes,
 * wipe methods that write and verify a byte range pass by pass, and lists of methods stored as
 * XML. A pass keeps its hex text and decodes it once into cached bytes; GetPatternBuffer repeats
 * those bytes over a buffer, and FillPassBuffer checks a pass, fills the buffer from it (or from
 * the pass before it, complemented) and hands it to WriteData and VerifyData. Every random draw
 * goes through one seed guarded by one mutex. A random pass draws its text on its first buffer
 * fill and keeps it.
 */
#include "wipe/patternclass.h"

#include "platform/text.h"

#include "platform/aligned_buffer.h"
#include "platform/debug.h"
#include "platform/guid.h"
#include "platform/io.h"
#include "platform/syserror.h"
#include "platform/tick.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <system_error>

namespace purgix {

// ---------------------------------------------------------------------------------------------
// Random generator

namespace {

// One seed serves Random, Randomize, SetRandSeed, RandSeed and every random pass; the mutex makes
// each step of it one unbroken update.
struct RandomState {
    std::mutex lock;
    std::uint32_t seed = 0;
};

RandomState& Generator() {
    // Created once on first use, seeded from the monotonic clock, and never deleted, so it can
    // still be used during static destruction.
    static RandomState* state = [] {
        auto* s = new RandomState;
        s->seed = static_cast<std::uint32_t>(platform::MonotonicNanoseconds());
        return s;
    }();
    return *state;
}

// One step of the generator; the caller holds the lock.
std::int32_t NextRandom(RandomState& g, std::int32_t range) {
    // The seed steps as seed * 134775813 + 1 with unsigned 32-bit wraparound, and it steps even
    // when range is below 1, so such a call still uses up a draw.
    g.seed = g.seed * 134775813U + 1U;
    if (range < 1)
        return 0;
    // The top 32 bits of seed * range map the seed onto 0..range-1: seed 0x80000000 with range 26
    // gives (13 * 2^32) >> 32 = 13.
    return static_cast<std::int32_t>(
        (static_cast<std::uint64_t>(g.seed) * static_cast<std::uint32_t>(range)) >> 32);
}

} // namespace

// A draw in 0..range-1, or 0 when range is below 1, taken under the lock.
std::int32_t Random(std::int32_t range) {
    RandomState& g = Generator();
    std::lock_guard lock(g.lock);
    return NextRandom(g, range);
}

void Randomize() {
    // Only the low 32 bits of the clock reading are kept as the seed.
    SetRandSeed(static_cast<std::uint32_t>(platform::MonotonicNanoseconds()));
}

// A seed read by RandSeed and set again here repeats the same draws, as long as nothing else draws
// in between.
void SetRandSeed(std::uint32_t seed) {
    RandomState& g = Generator();
    std::lock_guard lock(g.lock);
    g.seed = seed;
}

std::uint32_t RandSeed() {
    RandomState& g = Generator();
    std::lock_guard lock(g.lock);
    return g.seed;
}

// ---------------------------------------------------------------------------------------------
// TWipePattern

namespace {

// Writes each random byte as two uppercase hex digits, which DecodePattern reads back.
constexpr char kHexUpper[] = "0123456789ABCDEF";

// Decodes the hex text of a pattern, two digits per byte (a lone last digit is ignored), into
// `out` when it is given. Returns why the text yields no bytes; empty when it yields some.
std::string DecodePattern(const std::string& text, std::vector<std::uint8_t>* out) {
    // Counts whole pairs: "ABC" gives the one byte 0xAB and drops the "C"; "A" gives no pair and a
    // fault.
    std::size_t count = 0;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = platform::HexDigit(text[i]);
        const int lo = platform::HexDigit(text[i + 1]);
        // A bad pair ends the decode; bytes already pushed stay in `out`, which is why
        // PatternBytes decodes into a local vector.
        if (hi < 0 || lo < 0)
            return "'" + text.substr(i, 2) + "' is not a valid hexadecimal byte";
        if (out != nullptr)
            out->push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        ++count;
    }
    if (count == 0)
        return "pattern \"" + text + "\" holds no whole hex pair";
    return {};
}

// Why a random block of `length` bytes cannot be drawn; empty when it can.
std::string RandomLengthFault(std::int32_t length) {
    // A random block must be 1..kMaxRandomLen bytes long.
    if (length < 1)
        return "random pass with RandomLen " + std::to_string(length) + " has no bytes";
    if (length > kMaxRandomLen)
        return "random pass with RandomLen " + std::to_string(length) + " is longer than " +
               std::to_string(kMaxRandomLen) + " bytes";
    return {};
}

} // namespace

void TWipePattern::SetPattern(std::string value) {
    // New text drops the cached bytes, so the next PatternBytes decodes again.
    FPattern = std::move(value);
    FDecoded = false;
}

std::string TWipePattern::DataFault() const {
    // A complement pass has no data of its own, and cached bytes prove that the text decodes. A
    // random pass with empty text is judged by its length alone, because its text is drawn later.
    // Any other text, a random pass's drawn text included, is checked as hex without keeping the
    // bytes.
    if (FPatternType == pt_invert || FDecoded)
        return {};
    if (FPatternType == pt_random && FPattern.empty())
        return RandomLengthFault(FRandomLen);
    return DecodePattern(FPattern, nullptr);
}

const std::vector<std::uint8_t>& TWipePattern::PatternBytes() {
    // Decodes only once. On a fault it throws and the cache stays unset, so the next call tries
    // again.
    if (FDecoded)
        return FBytes;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(FPattern.size() / 2);
    if (std::string fault = DecodePattern(FPattern, &bytes); !fault.empty())
        throw EPatternDataError(fault);
    FBytes = std::move(bytes);
    FDecoded = true;
    return FBytes;
}

void TWipePattern::GetPatternBuffer(std::uint8_t* buf, std::uint32_t size) {
    if (FPatternType == pt_invert)
        throw EPatternError("TWipePattern.GetPatternBuffer: Invalid Call for pt_invert");
    // The block is drawn only while the text is empty, which is on the first call. SetPattern then
    // stores it, so later calls and a complement pass after this one reuse the same bytes.
    if (FPatternType == pt_random && FPattern.empty()) {
        if (std::string fault = RandomLengthFault(FRandomLen); !fault.empty())
            throw EPatternDataError(fault);
        // The block is drawn under one lock so that it is one run of the shared generator.
        std::string text(static_cast<std::size_t>(FRandomLen) * 2, '0');
        RandomState& g = Generator();
        {
            std::lock_guard lock(g.lock);
            for (std::size_t i = 0; i < text.size(); i += 2) {
                // Each draw lies in 0..254 and is split into its high and low nibble.
                const auto v = static_cast<unsigned>(NextRandom(g, 255));
                text[i] = kHexUpper[v >> 4];
                text[i + 1] = kHexUpper[v & 0x0F];
            }
        }
        SetPattern(std::move(text));
    }
    const std::vector<std::uint8_t>& bytes = PatternBytes();
    // Returns only after PatternBytes, so a bad pattern still throws when nothing is asked for.
    if (size == 0)
        return;
    // Lay the pattern down once, then double the filled prefix: it always holds whole repeats,
    // so every copy continues the sequence B[k mod n].
    std::size_t filled = std::min<std::size_t>(bytes.size(), size);
    std::memcpy(buf, bytes.data(), filled);
    // With pattern bytes A B C and size 8: first A B C (3 filled), then a copy of 3 gives ABCABC
    // (6), then a copy of 2 gives ABCABCAB.
    while (filled < size) {
        const std::size_t chunk = std::min<std::size_t>(filled, size - filled);
        std::memcpy(buf + filled, buf, chunk);
        filled += chunk;
    }
}

// ---------------------------------------------------------------------------------------------
// TWipeAlgorithm

TWipeAlgorithm::TWipeAlgorithm() : FGUID(platform::CreateGuidString()) {}

TWipePattern& TWipeAlgorithm::Add() {
    // Passes are held through unique_ptr, so the returned reference stays valid as more are added,
    // until Delete removes that pass.
    FPasses.push_back(std::make_unique<TWipePattern>());
    return *FPasses.back();
}

void TWipeAlgorithm::Delete(std::int32_t index) {
    if (index < 0 || index >= Count())
        throw std::out_of_range("TWipeAlgorithm.Delete: index out of range");
    FPasses.erase(FPasses.begin() + index);
}

namespace {

void DebugSystemError(std::string_view what, int error) {
    // Cut to 500 characters before it goes to the debug output.
    std::string text = platform::SysErrorMessage(error);
    if (text.size() > 500)
        text.resize(500);
    platform::DebugOutput(std::string(what) + ": " + text);
}

} // namespace

// Writes every pass in turn over filesize bytes from offset, seeking back to offset before each
// pass. Returns false on a seek or write failure. A cancel from the progress callback stops the
// work and still returns true. A broken pass throws from FillPassBuffer after earlier passes have
// already written.
bool TWipeAlgorithm::WriteData(platform::IStreamHandle& hfile, std::uint32_t blocksize,
                               std::int64_t offset, std::int64_t filesize) {
    // An empty range succeeds before blocksize is checked.
    if (filesize <= 0)
        return true;
    if (blocksize == 0)
        throw std::invalid_argument("TWipeAlgorithm.WriteData: blocksize 0");

    // The buffer holds min(blocksize, filesize) bytes. It is kept between calls and only ever
    // grows.
    const auto length = static_cast<std::size_t>(std::min<std::int64_t>(blocksize, filesize));
    if (FBuffer.Size() < length)
        FBuffer = platform::AlignedBuffer(length);
    std::uint8_t* const data = FBuffer.Data();

    const std::int32_t count = Count();
    bool failed = false;
    bool cancel = false;
    for (std::int32_t i = 0; i < count && !failed && !cancel; ++i) {
        if (const int err = hfile.Seek(offset); err != 0) {
            DebugSystemError("TWipeAlgorithm.WriteData: seek", err);
            return false;
        }

        FillPassBuffer(i, data, length);

        // A short write is counted as written, and the next write continues with the rest of
        // the buffer, so the bytes on the medium keep the pattern's sequence.
        std::int64_t remaining = filesize;
        std::int64_t written = 0;
        std::size_t position = 0;
        while (remaining > 0) {
            const auto rest = static_cast<std::size_t>(
                std::min<std::int64_t>(remaining, static_cast<std::int64_t>(length)));
            // With length 4096 and a first write that moves 1000 bytes, position becomes 1000 and
            // the next write asks for 3096. Every byte then stays at its place in the repeated
            // buffer counted from offset.
            const std::size_t ask = std::min(length - position, rest);
            const platform::IoResult r = hfile.Write(data + position, ask);
            if (!r.Ok() || r.bytes == 0) {
                // A write that reports success but moves nothing would loop for ever.
                DebugSystemError("TWipeAlgorithm.WriteData: write", r.Ok() ? EIO : r.error);
                failed = true;
                break;
            }
            // A reported count above the bytes asked for is clamped, so position and remaining
            // never overshoot.
            const std::size_t moved = std::min(r.bytes, ask);
            // The modulo brings position back to 0 once a whole buffer has gone out.
            position = (position + moved) % length;
            written += static_cast<std::int64_t>(moved);
            if (FOnProgress) {
                // Reports the 1-based pass number and the bytes written in this pass. The callback
                // may set cancel.
                FOnProgress(*this, i + 1, count, written, filesize, cancel);
                if (cancel)
                    break;
            }
            remaining -= static_cast<std::int64_t>(moved);
        }
    }
    return !failed;
}

TWipeAlgorithm::TPassFault TWipeAlgorithm::CheckPass(std::int32_t index,
                                                     std::string& reason) const {
    // A complement pass is judged by the pass before it, whose buffer it inverts. That pass may
    // not be a complement pass itself.
    const TWipePattern* source = &Items(index);
    if (source->PatternType() == pt_invert) {
        if (index == 0) {
            reason = "a complement pass needs a pass before it (CurrentRound=0, Inverted Pattern "
                     "not available)";
            return TPassFault::complementFirst;
        }
        source = &Items(index - 1);
        if (source->PatternType() == pt_invert) {
            reason = "a complement pass cannot follow another complement pass";
            return TPassFault::complementOfComplement;
        }
    }
    reason = source->DataFault();
    return reason.empty() ? TPassFault::none : TPassFault::data;
}

std::string TWipeAlgorithm::PassFault(std::int32_t index) const {
    std::string reason;
    CheckPass(index, reason);
    return reason;
}

// Returns the 1-based number of the first pass that cannot be filled, with its reason, or 0 with
// the reason cleared.
std::int32_t TWipeAlgorithm::FirstBrokenPass(std::string& reason) const {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (CheckPass(i, reason) != TPassFault::none)
            return i + 1;
    reason.clear();
    return 0;
}

void TWipeAlgorithm::FillPassBuffer(std::int32_t i, std::uint8_t* data, std::size_t length) {
    std::string reason;
    // Each fault CheckPass finds becomes an exception here, so a buffer is never filled from a
    // broken pass.
    switch (CheckPass(i, reason)) {
    case TPassFault::none:
        break;
    case TPassFault::complementFirst:
        throw EPatternError("CurrentRound=0, Inverted Pattern not available");
    case TPassFault::complementOfComplement:
        throw EPatternError("TWipePattern.GetPatternBuffer: Invalid Call for pt_invert");
    case TPassFault::data:
        throw EPatternDataError("Wipe method \"" + FName + "\", pass " + std::to_string(i + 1) +
                                ": " + reason);
    }
    const bool complement = Items(i).PatternType() == pt_invert;
    // A complement pass fills the buffer from the pass before it and then inverts every byte.
    Items(complement ? i - 1 : i).GetPatternBuffer(data, static_cast<std::uint32_t>(length));
    if (complement) {
        for (std::size_t k = 0; k < length; ++k)
            data[k] = static_cast<std::uint8_t>(~data[k]);
    }
}

// Reads the range back and compares it with the last pass's buffer. On a mismatch or a failed
// read, result.offset is the first bad byte counted from the range's start; on a full match the
// result is returned as it was made.
TVerifyResult
TWipeAlgorithm::VerifyData(platform::IStreamHandle& hfile, std::uint32_t blocksize,
                           std::int64_t offset, std::int64_t filesize,
                           const std::vector<std::pair<std::int64_t, std::int64_t>>& unwritten) {
    TVerifyResult result;
    // With nothing written there is nothing to compare.
    if (filesize <= 0 || Count() == 0)
        return result;
    if (blocksize == 0)
        throw std::invalid_argument("TWipeAlgorithm.VerifyData: blocksize 0");
    const auto length = static_cast<std::size_t>(std::min<std::int64_t>(blocksize, filesize));
    platform::AlignedBuffer expected(length);
    platform::AlignedBuffer actual(length);
    // A random last pass gives back the text it drew when it was written, so the expected bytes
    // match what WriteData laid down.
    FillPassBuffer(Count() - 1, expected.Data(), length);
    if (const int err = hfile.Seek(offset); err != 0) {
        result.error = err;
        result.offset = 0;
        return result;
    }
    // The last pass laid the buffer down again and again from the range's start, so every
    // chunk of `length` bytes must equal it.
    for (std::int64_t done = 0; done < filesize;) {
        // Chunks start at multiples of length from offset, just as WriteData repeated the buffer.
        const auto chunk = static_cast<std::size_t>(
            std::min<std::int64_t>(filesize - done, static_cast<std::int64_t>(length)));
        std::size_t got = 0;
        while (got < chunk) {
            const platform::IoResult r = hfile.Read(actual.Data() + got, chunk - got);
            if (!r.Ok() || r.bytes == 0) {
                result.error = r.Ok() ? EIO : r.error;
                result.offset = done + static_cast<std::int64_t>(got);
                return result;
            }
            got += r.bytes;
        }
        // What was never written counts as matching.
        const std::int64_t at = offset + done;
        // Unwritten ranges are absolute positions. For a chunk at 8192 of 4096 bytes and an
        // unwritten range {10000, 100}, buffer bytes 1808..1907 are copied from the expected data,
        // so they compare equal.
        for (const auto& [start, len] : unwritten) {
            const std::int64_t from = std::max(start, at);
            const std::int64_t to = std::min(start + len, at + static_cast<std::int64_t>(chunk));
            if (from < to)
                std::memcpy(actual.Data() + (from - at), expected.Data() + (from - at),
                            static_cast<std::size_t>(to - from));
        }
        if (std::memcmp(actual.Data(), expected.Data(), chunk) != 0) {
            std::size_t k = 0;
            // memcmp found a difference in this chunk, so the scan stops inside it.
            while (actual.Data()[k] == expected.Data()[k])
                ++k;
            result.offset = done + static_cast<std::int64_t>(k);
            return result;
        }
        done += static_cast<std::int64_t>(chunk);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// TWipeAlgorithms

namespace {

// "readonly": a number is true when it is not zero; true/false in any case; anything else false.
bool ReadBool(const pugi::xml_attribute& attr) {
    // "TRUE" and "-1" give true; "0", "0.0", "yes", an empty value and a missing attribute give
    // false.
    if (!attr)
        return false;
    const std::string text = attr.value();
    const std::string lower = platform::AsciiLower(text);
    if (lower == "true")
        return true;
    if (lower == "false" || text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE)
        return false;
    return value != 0.0;
}

// "len": a decimal integer; absent gives `absent`; anything that is not one gives -1.
std::int32_t ReadInt(const pugi::xml_attribute& attr, std::int32_t absent) {
    // "+12" gives 12; "12a", "" and values outside int32 give -1.
    if (!attr)
        return absent;
    std::string_view text = attr.value();
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int32_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size())
        return -1;
    return value;
}

} // namespace

TWipeAlgorithm& TWipeAlgorithms::Add() {
    FItems.push_back(std::make_unique<TWipeAlgorithm>());
    return *FItems.back();
}

void TWipeAlgorithms::Delete(std::int32_t index) {
    if (index < 0 || index >= Count())
        throw std::out_of_range("TWipeAlgorithms.Delete: index out of range");
    FItems.erase(FItems.begin() + index);
}

TWipeAlgorithm* TWipeAlgorithms::GetAlgorithmFromGUID(std::string_view guid) const {
    // GUIDs match without regard to case. The first match is returned, or nullptr when there is
    // none.
    const std::string wanted = platform::AsciiLower(guid);
    for (const auto& item : FItems)
        if (platform::AsciiLower(item->GUID()) == wanted)
            return item.get();
    return nullptr;
}

bool TWipeAlgorithms::LoadFromXML(const std::string& filename) {
    // A folder would be read as an empty buffer and a fifo would block the open: only a regular
    // file is read. The name is looked at without opening it, so that nothing blocks.
    struct stat st {};
    // A name that stat cannot find is passed on to load_file, which then reports it as a load
    // error.
    if (::stat(filename.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw EMethodFileUnusable("Cannot read the method file \"" + filename +
                                  "\": not a regular file");
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_file(filename.c_str());
    if (!parsed)
        throw EMethodFileError("Cannot read the method file \"" + filename +
                               "\": " + parsed.description() + " (at offset " +
                               std::to_string(parsed.offset) + ")");
    // The old methods are dropped only after the file has parsed. A wrong root element still
    // leaves the list empty and returns false.
    Clear();
    const pugi::xml_node root = doc.document_element();
    if (platform::AsciiLower(root.name()) != "wiperalgorithms")
        return false;

    for (const pugi::xml_node& node : root.children()) {
        if (node.type() != pugi::node_element || platform::AsciiLower(node.name()) != "algorithm")
            continue;
        auto method = std::make_unique<TWipeAlgorithm>();
        const pugi::xml_attribute name = node.attribute("name");
        // A missing name becomes "(noname)"; pugixml gives an empty value for a missing guid.
        method->SetName(name ? name.value() : "(noname)");
        method->SetGUID(node.attribute("guid").value());
        method->SetReadonly(ReadBool(node.attribute("readonly")));

        for (const pugi::xml_node& passNode : node.children()) {
            if (passNode.type() != pugi::node_element ||
                platform::AsciiLower(passNode.name()) != "pass")
                continue;
            TWipePattern& pass = method->Add();
            const pugi::xml_attribute type = passNode.attribute("type");
            // A pass without a type is a random pass.
            const std::string typeText = type ? type.value() : "random";
            if (typeText == "pattern") {
                pass.SetPatternType(pt_fixed);
                std::string text = passNode.text().get();
                // A pattern pass with empty text writes zero bytes ("00").
                pass.SetPattern(text.empty() ? "00" : std::move(text));
            } else if (typeText == "random") {
                pass.SetPatternType(pt_random);
                // A missing len gives 1 byte and "0" gives 512. Text that is not a number gives
                // -1, which DataFault later reports.
                const std::int32_t len = ReadInt(passNode.attribute("len"), 1);
                pass.SetRandomLen(len == 0 ? 512 : len);
            } else if (typeText == "invert") {
                pass.SetPatternType(pt_invert);
            }
            // Any other type leaves the pass as created: pt_fixed with an empty pattern.
        }
        FItems.push_back(std::move(method));
    }
    // True only when at least one algorithm element was read.
    return !FItems.empty();
}

namespace {

[[noreturn]] void ThrowSaveError(int error, const std::string& what, const std::string& path) {
    throw std::system_error(error, std::generic_category(),
                            "Cannot save the method file \"" + path + "\" (" + what + ")");
}

} // namespace

// Throws std::system_error when any step of the write fails; otherwise it returns true.
bool TWipeAlgorithms::SaveToXML(const std::string& filename) const {
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child("wiperalgorithms");
    for (const auto& method : FItems) {
        pugi::xml_node node = root.append_child("algorithm");
        node.append_attribute("name") = method->Name().c_str();
        node.append_attribute("guid") = method->GUID().c_str();
        // Written as "-1" or "0", which ReadBool reads back as true or false.
        node.append_attribute("readonly") = method->Readonly() ? "-1" : "0";
        for (std::int32_t i = 0; i < method->Count(); ++i) {
            const TWipePattern& pass = method->Items(i);
            pugi::xml_node passNode = node.append_child("pass");
            switch (pass.PatternType()) {
            case pt_fixed:
                passNode.append_attribute("type") = "pattern";
                passNode.text().set(pass.Pattern().c_str());
                break;
            case pt_random:
                passNode.append_attribute("type") = "random";
                // Only the length is saved; a random pass's drawn text is not, so a reloaded
                // method draws a fresh block.
                passNode.append_attribute("len") = pass.RandomLen();
                break;
            case pt_invert:
                passNode.append_attribute("type") = "invert";
                break;
            }
        }
    }
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    const std::string text = out.str();

    // Write the new document beside the old file and move it into place only when it is
    // complete and on disk: a failed save (disk full, access denied) leaves the old methods.
    const auto slash = filename.rfind('/');
    // The folder keeps its trailing slash and is opened after the rename to flush its entry.
    const std::string folder = slash == std::string::npos ? "." : filename.substr(0, slash + 1);
    std::string temp = filename + ".XXXXXX";
    // mkstemp fills in the XXXXXX in place and creates the file beside the target, so the rename
    // stays on one file system.
    platform::UniqueFd fd(::mkstemp(temp.data()));
    if (!fd)
        ThrowSaveError(errno, "create temporary file", filename);
    auto fail = [&](int error, const std::string& what) {
        ::unlink(temp.c_str());
        ThrowSaveError(error, what, filename);
    };
    struct stat old {};
    // Keeps the old file's permission bits; a new file gets 0644 instead of mkstemp's 0600.
    const mode_t mode = ::stat(filename.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    if (::fchmod(fd.Get(), mode) != 0)
        fail(errno, "set permissions");
    if (const int error = platform::WriteAll(fd.Get(), text); error != 0)
        fail(error, "write");
    if (::fsync(fd.Get()) != 0)
        fail(errno, "flush");
    // The close is checked because it can report a write error that was held back.
    if (fd.Reset() != 0)
        fail(errno, "close");
    // The rename swaps the new file in as a whole, so readers see either the old methods or the
    // new ones.
    if (::rename(temp.c_str(), filename.c_str()) != 0)
        fail(errno, "replace");
    // Make the rename itself durable.
    platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failed folder flush is ignored: the new file is already in place.
    if (dir)
        ::fsync(dir.Get());
    return true;
}

} // namespace purgix
