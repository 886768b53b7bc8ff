// The signature of wipe logs: the seal over a log's text, and the check of a saved log.
#include "wipe/wipelog.h"

#include "wipe/wipelog_internal.h"

#include "platform/codepage.h"
#include "platform/fd.h"
#include "platform/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

namespace purgix {

using namespace logtext;

namespace {

// The fixed key and initialisation vector of every signature, for signing and for checking.
constexpr std::string_view kSignatureKey = "Pk9%Ld2!Hs6*Vn3#Gx8&Rc5(Yt1)Mb4=";
constexpr std::string_view kSignatureIv = "Wq7&Zr+Tb4Mx!Ke8";
static_assert(kSignatureKey.size() == 32 && kSignatureIv.size() == 16);

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

[[noreturn]] void CryptoFailure(const char* step) {
    throw std::runtime_error(std::string("log signature: ") + step + " failed in libcrypto");
}

const unsigned char* Bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Encrypts `length` bytes of `in` into `out` with AES-256 in `mode`, without padding.
void Encrypt(const EVP_CIPHER* mode, const unsigned char* iv, const unsigned char* in, int length,
             unsigned char* out) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        CryptoFailure("EVP_CIPHER_CTX_new");
    if (EVP_EncryptInit_ex(ctx.get(), mode, nullptr, Bytes(kSignatureKey), iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        CryptoFailure("EVP_EncryptInit_ex");
    int written = 0;
    int final = 0;
    if (EVP_EncryptUpdate(ctx.get(), out, &written, in, length) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + written, &final) != 1 || written + final != length)
        CryptoFailure("AES-256 encryption");
}

std::string Hex(const unsigned char* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0x0F];
    }
    return out;
}

// Whether a regular file exists at `path`. A symbolic link is not followed, so it is no file.
bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The signature of a SHA-1 digest of the Windows-1252 text (see LogSignature).
std::string SealDigest(const std::array<unsigned char, 20>& digest) {
    // Windows-1252 gives every byte a character, so reading the digest as text of the code page
    // and writing it back leaves the 20 bytes as they are.
    std::array<unsigned char, 20> sealed{};
    Encrypt(EVP_aes_256_cbc(), Bytes(kSignatureIv), digest.data(), 16, sealed.data());
    // The tail continues in 8-bit cipher feedback from the first block.
    Encrypt(EVP_aes_256_cfb8(), sealed.data(), digest.data() + 16, 4, sealed.data() + 16);
    return Hex(sealed.data(), sealed.size());
}

struct DigestCtxFree {
    void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
using DigestCtx = std::unique_ptr<EVP_MD_CTX, DigestCtxFree>;

// An incremental SHA-1.
class Sha1 {
public:
    Sha1() : FCtx(EVP_MD_CTX_new()) {
        if (!FCtx || EVP_DigestInit_ex(FCtx.get(), EVP_sha1(), nullptr) != 1)
            CryptoFailure("SHA-1");
    }
    void Update(std::string_view data) {
        if (!data.empty() && EVP_DigestUpdate(FCtx.get(), data.data(), data.size()) != 1)
            CryptoFailure("SHA-1");
    }
    std::array<unsigned char, 20> Final() {
        std::array<unsigned char, 20> digest{};
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(FCtx.get(), digest.data(), &size) != 1 || size != digest.size())
            CryptoFailure("SHA-1");
        return digest;
    }

private:
    DigestCtx FCtx;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view TrimBlankEdges(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Finds a marker in text that arrives in pieces, keeping only the last marker.size() - 1 bytes.
class StreamSearch {
public:
    explicit StreamSearch(std::string_view marker) : FMarker(marker) {}
    // True once the marker has been seen in the pieces fed so far.
    bool Feed(std::string_view piece) {
        if (FFound)
            return true;
        FWindow += piece;
        FFound = FWindow.find(FMarker) != std::string::npos;
        if (FWindow.size() >= FMarker.size())
            FWindow.erase(0, FWindow.size() - (FMarker.size() - 1));
        return FFound;
    }
    bool Found() const noexcept { return FFound; }

private:
    std::string_view FMarker;
    std::string FWindow;
    bool FFound = false;
};

// The check of one log as its bytes arrive: they are read as UTF-8 after a byte-order mark, else
// as Windows-1252, converted to Windows-1252 with every line ended by CR LF, and split at the
// first line break in front of the begin marker into the signed text (hashed on the way, never
// kept) and the signature block with what follows it (kept up to kTailLimit bytes).
class LogCheckStream {
public:
    void Feed(std::string_view bytes, bool last) {
        if (FAtStart) {
            FHead += bytes;
            if (FHead.size() < kUtf8Bom.size() && !last)
                return;
            FAtStart = false;
            std::string_view head = FHead;
            if (head.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
                FUtf8 = true;
                head.remove_prefix(kUtf8Bom.size());
            }
            Decode(head, last);
            FHead.clear();
            FHead.shrink_to_fit();
            return;
        }
        Decode(bytes, last);
    }

    // Whether what was fed decides the verdict already (a second signature block).
    bool Decided() const noexcept { return FSecondBlock.Found(); }

    TLogCheck Verdict() {
        TLogCheck result;
        if (!FInTail) {
            result.verdict = TLogCheckVerdict::NoSignature;
            return result;
        }
        if (FSecondBlock.Found()) {
            result.verdict = TLogCheckVerdict::SecondSignature;
            return result;
        }
        const std::string endMarker = std::string(kCrLf) + std::string(kEndMarker);
        const std::size_t end = FTail.find(endMarker);
        if (end == std::string::npos) {
            result.verdict =
                FTailCut ? TLogCheckVerdict::TrailingContent : TLogCheckVerdict::NoSignature;
            return result;
        }
        // Behind the end marker only what the engine writes there may follow, with white space
        // (an editor's final line break) around it: the signature covers nothing after it, and
        // a browser would show anything else.
        std::string_view after =
            TrimBlankEdges(std::string_view(FTail).substr(end + endMarker.size()));
        if (after.substr(0, kClosing.size()) == kClosing)
            after = TrimBlankEdges(after.substr(kClosing.size()));
        if (!after.empty() || FTailCut) {
            result.verdict = TLogCheckVerdict::TrailingContent;
            return result;
        }
        // The signature stands between the line break after the begin marker and the one in
        // front of the end marker.
        const std::string_view block = std::string_view(FTail).substr(0, end);
        const std::string signature = SealDigest(FSigned.Final());
        result.verdict =
            block.substr(0, kCrLf.size()) == kCrLf && block.substr(kCrLf.size()) == signature
                ? TLogCheckVerdict::Valid
                : TLogCheckVerdict::Mismatch;
        if (result.verdict == TLogCheckVerdict::Valid)
            result.uncovered = FDecoder.Replaced() - FReplacedInTail;
        return result;
    }

private:
    // Beyond this much text behind the begin marker a log cannot be as the engine writes it.
    static constexpr std::size_t kTailLimit = 64 * 1024;

    void Decode(std::string_view bytes, bool last) {
        std::string cp1252;
        if (FUtf8) {
            const std::uint64_t before = FDecoder.Replaced();
            FDecoder.Convert(bytes, last, cp1252);
            if (FInTail)
                FReplacedInTail += FDecoder.Replaced() - before;
        } else {
            // Windows-1252 bytes are already what the signature hashes.
            cp1252.assign(bytes);
        }
        std::string lines;
        lines.reserve(cp1252.size() + 16);
        for (const char c : cp1252) {
            if (FPendingCr) {
                FPendingCr = false;
                lines += kCrLf;
                if (c == '\n')
                    continue;
            }
            if (c == '\r') {
                FPendingCr = true;
                FLineOpen = false;
            } else if (c == '\n') {
                lines += kCrLf;
                FLineOpen = false;
            } else {
                lines += c;
                FLineOpen = true;
            }
        }
        if (last) {
            if (FPendingCr || FLineOpen)
                lines += kCrLf;
            FPendingCr = false;
            FLineOpen = false;
        }
        Split(lines, last);
    }

    void Split(std::string_view text, bool last) {
        if (!FInTail) {
            static const std::string marker = std::string(kCrLf) + std::string(kBeginMarker);
            FWindow += text;
            const std::size_t at = FWindow.find(marker);
            if (at == std::string::npos) {
                const std::size_t keep = last ? 0 : std::min(FWindow.size(), marker.size() - 1);
                FSigned.Update(std::string_view(FWindow).substr(0, FWindow.size() - keep));
                FWindow.erase(0, FWindow.size() - keep);
                return;
            }
            FSigned.Update(std::string_view(FWindow).substr(0, at));
            FInTail = true;
            const std::string rest = FWindow.substr(at + marker.size());
            FWindow.clear();
            FWindow.shrink_to_fit();
            Tail(rest);
            return;
        }
        Tail(text);
    }

    void Tail(std::string_view text) {
        FSecondBlock.Feed(text);
        const std::size_t room = kTailLimit - FTail.size();
        FTail.append(text.substr(0, room));
        if (text.size() > room)
            FTailCut = true;
    }

    bool FAtStart = true;
    std::string FHead;
    bool FUtf8 = false;
    platform::Utf8ToCp1252Stream FDecoder;
    std::uint64_t FReplacedInTail = 0;
    bool FPendingCr = false;
    bool FLineOpen = false;
    bool FInTail = false;
    std::string FWindow;
    Sha1 FSigned;
    std::string FTail;
    bool FTailCut = false;
    StreamSearch FSecondBlock{kBeginMarker};
};

} // namespace

std::string LogSignature(std::string_view text) {
    const std::string ansi = platform::Utf8ToCp1252(text);
    Sha1 sha;
    sha.Update(ansi);
    return SealDigest(sha.Final());
}

std::string_view LogCheckReason(TLogCheckVerdict verdict) {
    switch (verdict) {
    case TLogCheckVerdict::Valid:
        return "";
    case TLogCheckVerdict::Unreadable:
        return "not a readable file";
    case TLogCheckVerdict::NoSignature:
        return "no signature block";
    case TLogCheckVerdict::Mismatch:
        return "signature does not match";
    case TLogCheckVerdict::TrailingContent:
        return "content after the signature";
    case TLogCheckVerdict::SecondSignature:
        return "more than one signature block";
    }
    return "";
}

TLogCheck CheckLog(const std::string& filename) {
    TLogCheck unreadable;
    unreadable.verdict = TLogCheckVerdict::Unreadable;
    if (!IsRegularFile(filename))
        return unreadable;
    // The descriptor is checked too, so that a file swapped for a link or a fifo after the test
    // is not read.
    platform::UniqueFd fd(::open(filename.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return unreadable;
    // The file is read in pieces, so that a log of any size is checked in bounded memory.
    LogCheckStream check;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t n =
            platform::RetryOnEintr([&] { return ::read(fd.Get(), buffer.data(), buffer.size()); });
        if (n < 0)
            return unreadable;
        check.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), n == 0);
        if (n == 0 || check.Decided())
            break;
    }
    return check.Verdict();
}

bool CheckLogSignature(const std::string& filename) {
    return CheckLog(filename).verdict == TLogCheckVerdict::Valid;
}

} // namespace purgix
