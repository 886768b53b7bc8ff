#include "platform/partlayout.h"

#include "platform/blockdev.h"
#include "platform/fd.h"
#include "platform/io.h"
#include "platform/syserror.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <linux/blkpg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

namespace purgix::platform {
namespace {

struct ProbeDeleter {
    void operator()(blkid_probe p) const noexcept { blkid_free_probe(p); }
};
using ProbePtr = std::unique_ptr<std::remove_pointer_t<blkid_probe>, ProbeDeleter>;

constexpr std::int64_t kSector = 512; // libblkid and sysfs count partitions in 512-byte units

std::string BracedUpper(const char* guid) {
    std::string s = "{";
    for (const char* p = guid; *p != '\0'; ++p)
        s += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return s + "}";
}

int Blkpg(int fd, int op, int number, std::int64_t start, std::int64_t length) {
    blkpg_partition part{};
    part.start = start;
    part.length = length;
    part.pno = number;
    blkpg_ioctl_arg arg{};
    arg.op = op;
    arg.datalen = sizeof(part);
    arg.data = &part;
    return ::ioctl(fd, BLKPG, &arg) == 0 ? 0 : errno;
}

std::uint64_t LittleEndian(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

bool ReadAt(int fd, std::int64_t offset, std::vector<std::uint8_t>& buf) {
    const IoResult r = PReadAll(fd, buf.data(), buf.size(), offset);
    return r.Ok() && r.bytes == buf.size();
}

// CRC-32 (IEEE 802.3, reflected), as GPT headers carry it.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t length) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// True when `sector`, read from `lba`, holds a GPT header whose checksum holds and that says it
// lies at `lba`.
bool ValidGptHeader(const std::vector<std::uint8_t>& sector, std::uint64_t lba) {
    if (sector.size() < 92 || std::memcmp(sector.data(), "EFI PART", 8) != 0)
        return false;
    const std::uint64_t size = LittleEndian(sector.data() + 12, 4);
    if (size < 92 || size > sector.size() || LittleEndian(sector.data() + 24, 8) != lba)
        return false;
    std::vector<std::uint8_t> header(sector.begin(),
                                     sector.begin() + static_cast<std::ptrdiff_t>(size));
    std::fill(header.begin() + 16, header.begin() + 20, std::uint8_t{0});
    return Crc32(header.data(), header.size()) == LittleEndian(sector.data() + 16, 4);
}

} // namespace

std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>>
TableStructureRanges(int fd, std::int64_t size, std::int64_t sector, bool hasMbrOrGpt) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    if (!hasMbrOrGpt || sector <= 0 || size < 2 * sector)
        return out;
    out.push_back({0, sector});
    std::vector<std::uint8_t> s(static_cast<std::size_t>(sector));
    const std::int64_t lastLba = size / sector - 1;
    const auto disk = static_cast<std::uint64_t>(lastLba) + 1; // sectors
    // A range of `count` sectors from `lba`, as header fields give them (any 64-bit value):
    // clipped to the disk, nothing when it starts beyond it. Both products stay within the
    // disk's size, so no arithmetic overflows and no range is negative.
    const auto add = [&](std::uint64_t lba, std::uint64_t count) {
        if (lba >= disk || count == 0)
            return;
        count = std::min(count, disk - lba);
        out.push_back(
            {static_cast<std::int64_t>(lba) * sector, static_cast<std::int64_t>(count) * sector});
    };
    // The sectors of a header's entry array: entry count x entry size (each 32 bits, so the
    // product fits 64 bits), at most 16 MiB.
    const auto entriesOf = [&](const std::uint8_t* h) -> std::uint64_t {
        const std::uint64_t bytes = LittleEndian(h + 80, 4) * LittleEndian(h + 84, 4);
        return (std::min<std::uint64_t>(bytes, 16u << 20) + static_cast<std::uint64_t>(sector) -
                1) /
               static_cast<std::uint64_t>(sector);
    };
    // GPT: every header whose checksum holds names its own sector, its entry array, and where
    // its twin and the twin's entries belong (a disk that lives on its backup header after the
    // primary was damaged keeps both places). A damaged header names nothing, but the sector that
    // still says "EFI PART" stays as it is. The primary is looked for at sector 1, the backup at
    // the last sector and wherever a valid header puts its twin.
    std::vector<std::uint64_t> candidates{1, static_cast<std::uint64_t>(lastLba)};
    std::vector<std::uint8_t> h(static_cast<std::size_t>(sector));
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::uint64_t lba = candidates[i];
        if (lba == 0 || lba >= disk ||
            std::find(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(i),
                      lba) != candidates.begin() + static_cast<std::ptrdiff_t>(i))
            continue;
        // A sector that cannot be read may hold a structure: nothing is known then.
        if (!ReadAt(fd, static_cast<std::int64_t>(lba) * sector, h))
            return std::nullopt;
        if (std::memcmp(h.data(), "EFI PART", 8) != 0)
            continue;
        add(lba, 1);
        if (!ValidGptHeader(h, lba))
            continue;
        const std::uint64_t entrySectors = entriesOf(h.data());
        add(LittleEndian(h.data() + 72, 8), entrySectors);
        // A twin the disk cannot hold is taken to be at its usual place.
        std::uint64_t twin = LittleEndian(h.data() + 32, 8);
        if (twin == 0 || twin == lba || twin >= disk)
            twin = lba == 1 ? static_cast<std::uint64_t>(lastLba) : 1;
        add(twin, 1);
        // The twin's entries lie behind the primary header and in front of the backup one; an
        // array that would start before the disk is kept up to the header.
        if (twin < lba)
            add(twin + 1, entrySectors);
        else if (twin > entrySectors)
            add(twin - entrySectors, entrySectors);
        else
            add(0, twin);
        candidates.push_back(twin);
    }
    // An MBR's containers and their chains of extended boot records (a protective MBR has
    // none). A GPT header left in sector 1 of an MBR disk does not hide them.
    if (!ReadAt(fd, 0, s))
        return std::nullopt;
    const bool mbr = s[510] == 0x55 && s[511] == 0xAA;
    const auto extended = [](unsigned t) { return t == 0x05 || t == 0x0F || t == 0x85; };
    for (int i = 0; mbr && i < 4; ++i) {
        const std::uint8_t* e = s.data() + 446 + 16 * i;
        if (!extended(e[4]))
            continue;
        const auto extStart = static_cast<std::int64_t>(LittleEndian(e + 8, 4));
        std::int64_t ebr = extStart;
        std::vector<std::uint8_t> r(static_cast<std::size_t>(sector));
        for (int n = 0; n < 256 && ebr > 0 && ebr <= lastLba; ++n) {
            out.push_back({ebr * sector, sector});
            if (!ReadAt(fd, ebr * sector, r))
                return std::nullopt;
            if (r[510] != 0x55 || r[511] != 0xAA)
                break;
            const std::uint8_t* next = r.data() + 446 + 16;
            if (!extended(next[4]) || LittleEndian(next + 8, 4) == 0)
                break;
            ebr = extStart + static_cast<std::int64_t>(LittleEndian(next + 8, 4));
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<PartitionTable> ReadPartitionTable(int fd) {
    ProbePtr probe(blkid_new_probe());
    if (!probe || blkid_probe_set_device(probe.get(), fd, 0, 0) != 0)
        return std::nullopt;
    blkid_probe_enable_superblocks(probe.get(), 0);
    blkid_probe_enable_partitions(probe.get(), 1);
    blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_ENTRY_DETAILS);
    blkid_partlist list = blkid_probe_get_partitions(probe.get());
    if (list == nullptr)
        return std::nullopt;
    blkid_parttable root = blkid_partlist_get_table(list);
    if (root == nullptr)
        return std::nullopt;
    PartitionTable table;
    if (const char* type = blkid_parttable_get_type(root))
        table.type = type;
    const int count = blkid_partlist_numof_partitions(list);
    for (int i = 0; i < count; ++i) {
        blkid_partition par = blkid_partlist_get_partition(list, i);
        if (par == nullptr)
            continue;
        TablePartition p;
        p.number = blkid_partition_get_partno(par);
        p.startBytes = static_cast<std::int64_t>(blkid_partition_get_start(par)) * kSector;
        p.sizeBytes = static_cast<std::int64_t>(blkid_partition_get_size(par)) * kSector;
        p.extended = blkid_partition_is_extended(par) != 0;
        p.logical = blkid_partition_is_logical(par) != 0;
        blkid_parttable own = blkid_partition_get_table(par);
        const char* ownType = own ? blkid_parttable_get_type(own) : nullptr;
        p.tableType = ownType ? ownType : table.type;
        if (table.type == "gpt") {
            if (const char* guid = blkid_partition_get_type_string(par))
                p.gptTypeGuid = BracedUpper(guid);
        } else {
            p.mbrType = static_cast<unsigned>(blkid_partition_get_type(par));
        }
        table.partitions.push_back(std::move(p));
    }
    return table;
}

std::string SyncKernelPartitions(const std::string& diskPath, const PartitionTable& table) {
    const auto disk = ProbeBlockDevice(diskPath);
    if (!disk || disk->isPartition)
        return diskPath + " is no whole disk";
    UniqueFd fd(::open(diskPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || st.st_rdev != disk->rdev)
        return diskPath + " cannot be opened";

    struct Want {
        int number;
        std::int64_t start; // bytes
        std::int64_t length;
    };
    std::vector<Want> wanted;
    for (const TablePartition& p : table.partitions) {
        if (p.number <= 0 || p.sizeBytes <= 0)
            continue;
        wanted.push_back({p.number, p.startBytes, p.extended ? 2 * kSector : p.sizeBytes});
    }

    std::string failure;
    auto fail = [&](const std::string& what, int error) {
        if (failure.empty())
            failure = what + ": " + SysErrorMessage(error);
    };
    // The kernel refuses a partition that would overlap another (EBUSY), so stale partitions go
    // first, then those that shrink, then those that grow, and the missing ones come last.
    struct Resize {
        std::string name;
        const Want* want;
        bool grows;
    };
    std::vector<Resize> resizes;
    std::vector<int> present;
    for (const std::string& name : PartitionsOf(disk->diskName)) {
        const auto part = ProbeBlockDevice(DevOfKernelName(name));
        if (!part)
            continue;
        const auto it = std::find_if(wanted.begin(), wanted.end(), [&](const Want& w) {
            return w.number == part->partitionNumber;
        });
        const std::int64_t start = part->start * kSector;
        const std::int64_t length = part->size * kSector;
        if (it == wanted.end() || it->start != start) {
            if (const int e = Blkpg(fd.Get(), BLKPG_DEL_PARTITION, part->partitionNumber, 0, 0))
                fail("cannot remove the kernel's partition " + name, e);
            continue;
        }
        if (it->length != length)
            resizes.push_back({name, &*it, it->length > length});
        present.push_back(it->number);
    }
    std::stable_partition(resizes.begin(), resizes.end(), [](const Resize& r) { return !r.grows; });
    for (const Resize& r : resizes)
        if (const int e = Blkpg(fd.Get(), BLKPG_RESIZE_PARTITION, r.want->number, r.want->start,
                                r.want->length))
            fail("cannot resize the kernel's partition " + r.name, e);
    for (const Want& w : wanted) {
        if (std::find(present.begin(), present.end(), w.number) != present.end())
            continue;
        if (const int e = Blkpg(fd.Get(), BLKPG_ADD_PARTITION, w.number, w.start, w.length))
            fail("cannot add partition " + std::to_string(w.number) + " to the kernel's view of " +
                     diskPath,
                 e);
    }
    return failure;
}

} // namespace purgix::platform
