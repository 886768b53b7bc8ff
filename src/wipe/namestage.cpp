#include "wipe/namestage.h"

#include "drives/ntfsmft.h"
#include "platform/direntry.h"
#include "platform/ext4reserve.h"
#include "platform/fileops.h"
#include "platform/folderlist.h"
#include "platform/text.h"
#include "wipe/wipeutils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

namespace purgix {
namespace {

constexpr std::int64_t kNamesPerNtfsFolder = 3000;
// The NTFS name stage reads the MFT's bitmap again after as many new files as records are left
// to be taken, but at least the first and at most the second of these.
constexpr std::int64_t kNtfsNameMinBatch = 32;
constexpr std::int64_t kNtfsNameMaxBatch = 256;
// New files of the NTFS name stage beyond the MFT's records and twice the records to be taken.
constexpr std::int64_t kNtfsNameMargin = 4096;
constexpr int kNtfsNameLength = 242;
// The name stage's files are named prefix + 4 letters + "." + 3 letters (a short name that
// fits one folder entry of FAT); the prefix is drawn once per stage, so that a replay after a
// crash tells them from everything else in the folder.
constexpr int kNamePrefixLength = 4;

void Sleep(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::string RandomLetters(int count) {
    std::string s;
    for (int i = 0; i < count; ++i)
        s += static_cast<char>('A' + Random(26));
    return s;
}

// The answers of a folder that takes no more names: the volume or the folder is full. The FUSE
// driver of FAT answers EPERM then; elsewhere EPERM is a refusal (an immutable folder).
bool FolderIsFull(int error, bool fuse) {
    return error == ENOSPC || error == EDQUOT || error == EMLINK || error == EFBIG ||
           (fuse && error == EPERM);
}

} // namespace

std::int32_t TNameStage::OverwriteDeletedNamesNTFS(const std::string& drive,
                                                   const TChosenVolume& volume) {
    const bool& cancel = FContext.job.cancel;
    FContext.ReportStage("", 0, 1, 0, 1);
    // The MFT is read from the disk: what the driver holds back does not count.
    const auto mftMap = [&](NTFSMftMap& map, std::vector<std::int64_t>* named) {
        if (const platform::UniqueFd fd = platform::OpenFolderAt(AT_FDCWD, drive))
            ::syncfs(fd.Get());
        return ReadDriveNTFSMftMap(drive, map, named);
    };
    // The free records that may still hold the name of a deleted file. Every one of them must
    // be taken by a new file once: the driver writes a fresh record over it. The driver hands
    // out records from where it last stopped, which after a mount may lie past them, and may
    // grow the MFT before it comes back to them: so the stage goes on until the MFT's bitmap
    // shows each of them in use, not until the MFT grows.
    NTFSMftMap map;
    std::vector<std::int64_t> left;
    bool mapped = mftMap(map, &left);
    const auto targets = static_cast<std::int64_t>(left.size());
    // Each new file takes one record. The driver comes back to the free records at the latest
    // after it has taken every other record it has and grown the MFT: the limit leaves room for
    // that and makes sure the stage ends.
    const std::int64_t limit = map.records + 2 * targets + kNtfsNameMargin;
    Randomize();
    std::int32_t result = WIPE_OK;
    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::int64_t count = 0;
    bool stop = false;
    while (mapped && !left.empty() && count < limit && !stop && !cancel) {
        // About as many files as records are left to be taken, then the bitmap is read again.
        const std::int64_t batch = std::min(std::clamp(static_cast<std::int64_t>(left.size()),
                                                       kNtfsNameMinBatch, kNtfsNameMaxBatch),
                                            limit - count);
        for (std::int64_t i = 0; i < batch && !cancel; ++i) {
            const std::string name = RandomLetters(kNtfsNameLength);
            if (count % kNamesPerNtfsFolder == 0) {
                const std::string folder = ChooseTemporaryFolder(drive);
                bool made = volume.IsRoot(drive) && ::mkdir(folder.c_str(), 0700) == 0;
                if (made) {
                    // Journaled before anything is made in it; without an entry it goes again.
                    const platform::UniqueFd fd = platform::OpenFolderAt(AT_FDCWD, folder);
                    made = fd && JournalMade(fd.Get(), folder, true);
                    if (made)
                        folders.push_back(folder);
                    else
                        ::rmdir(folder.c_str());
                }
                if (!made) {
                    FContext.log.LogError(folder + ": Could not create temporary folder.");
                    result = WIPE_FAILED;
                    stop = true;
                    break;
                }
            }
            const std::string path = GetUniqueFileName(folders.back() + name);
            platform::UniqueFd fd(
                ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (fd && !JournalMade(fd.Get(), path, false)) {
                fd.Reset();
                ::unlink(path.c_str());
            }
            if (!fd) {
                result = WIPE_CREATE_FAILED;
                stop = true;
                break;
            }
            ++count;
            files.push_back(path);
        }
        NTFSMftMap now;
        mapped = mftMap(now, nullptr);
        if (mapped)
            std::erase_if(left, [&](std::int64_t record) { return now.InUse(record); });
        FContext.ReportStage("", 1, 1, targets - static_cast<std::int64_t>(left.size()), targets);
    }
    for (const std::string& f : files)
        RemoveMade(f, false);
    for (const std::string& f : folders)
        RemoveMade(f, true);
    if (mapped && left.empty()) {
        FContext.log.LogOK(drive + " => Deleted filenames successfully wiped");
        result = WIPE_OK;
    } else {
        FContext.log.LogError(drive + " => Deleted filenames NOT completely overwritten.");
        if (result == WIPE_OK)
            result = WIPE_FAILED;
    }
    FContext.ReportStage("", 1, 1, 1, 1);
    return result;
}

std::vector<std::string> VolumeFolders(const std::string& drive, dev_t device) {
    std::vector<std::string> folders{drive};
    for (std::size_t i = 0; i < folders.size(); ++i) {
        std::vector<std::string> subs;
        GetSubFolders(folders[i], subs, false);
        std::size_t at = i + 1;
        for (const std::string& sub : subs) {
            struct stat st {};
            if (platform::EntryKindOfPath(sub, &st) == platform::EntryKind::folder &&
                st.st_dev == device && !platform::IsMountRoot(sub))
                folders.insert(folders.begin() + static_cast<std::ptrdiff_t>(at++), sub);
        }
    }
    return folders;
}

std::int32_t TNameStage::OverwriteDeletedNamesFAT(const std::string& drive, TChosenVolume& volume) {
    const bool& cancel = FContext.job.cancel;
    FContext.ReportStage("", 0, 1, 0, 1);
    Sleep(1000);
    Randomize();
    FPrefix = RandomLetters(kNamePrefixLength);
    // Deleted names live in every folder, the root included.
    const std::vector<std::string> folders = VolumeFolders(drive, volume.Device());
    std::vector<std::string> files;
    bool failed = false;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (FillFolderEntries(folders[i], files, volume.Device()) != WIPE_OK) {
            failed = true;
            if (volume.Lost(FContext.log))
                break;
        }
        FContext.ReportStage(folders[i], 1, 1, static_cast<std::int64_t>(i),
                             static_cast<std::int64_t>(folders.size()));
        if (cancel)
            break;
    }
    RemoveFiles(files);
    if (cancel) {
        FContext.log.LogError(drive + " => Overwriting deleted filenames aborted by user");
        return WIPE_CANCELLED;
    }
    // The file system's own journal keeps copies of the folders' blocks as they were.
    if (!ClearFileSystemJournal(drive, volume.Device()))
        failed = true;
    if (failed) {
        FContext.log.LogError(drive + " => Deleted filenames NOT completely overwritten.");
        return WIPE_FAILED;
    }
    FContext.log.LogOK(drive + " => Overwriting deleted filenames completed.");
    return WIPE_OK;
}

std::int32_t TNameStage::FillFolderEntries(const std::string& folder,
                                           std::vector<std::string>& files, dev_t device,
                                           const TFolderFill& fill) {
    TWipeLog& log = FContext.log;
    TJobJournal& journal = FContext.journal;
    const std::string shown = platform::WithTrailingSlash(folder);
    const platform::UniqueFd dir = platform::OpenFolderAt(AT_FDCWD, folder);
    struct stat st {};
    if (!dir || ::fstat(dir.Get(), &st) != 0 || st.st_dev != device) {
        log.LogError(shown +
                     " (Deleted filenames not overwritten: the folder could not be opened)");
        return WIPE_CREATE_FAILED;
    }
    if (FPrefix.empty())
        FPrefix = RandomLetters(kNamePrefixLength);
    // The folder is journaled once, before its first new name: a replay removes the empty
    // files with this stage's prefix from it.
    std::string plain = folder;
    plain = platform::WithoutTrailingSlash(std::move(plain));
    TRecoveryJournal::EntryId entry = 0;
    if (journal.Ensure())
        entry = journal.Get()->RecordNameFolder(plain, st, BirthTimeOf(dir.Get(), ""), FPrefix);
    if (entry == 0) {
        log.LogError(shown + " (Recovery journal could not be written)");
        return WIPE_CREATE_FAILED;
    }
    FFolders[plain] = entry;
    const bool fuse = FContext.volumes.Fresh(ExtractDrive(shown)).fileSystem.rfind("fuse", 0) == 0;
    // Makes the empty file `name`: 1 made, 0 the name is taken, -1 the folder is full, -2 a
    // failure (logged).
    const auto make = [&](const std::string& name) {
        platform::UniqueFd fd(::openat(dir.Get(), name.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd) {
            files.push_back(shown + name);
            return 1;
        }
        const int error = errno;
        if (error == EEXIST)
            return 0;
        if (FolderIsFull(error, fuse))
            return -1;
        log.LogError(shown + " (Deleted filenames not overwritten: " + std::strerror(error) + ")");
        return -2;
    };
    // Names as long as those removed, in the order they were written: each takes the slots a
    // removed name of its length left, where a short name could not reach all of them.
    for (const std::size_t length : fill.lengthsFirst) {
        if (length < FPrefix.size() + 2)
            continue; // short enough for the short names below
        int made = 0;
        for (int draw = 0; draw < 100 && made == 0; ++draw)
            made = make(FPrefix + RandomLetters(static_cast<int>(length - FPrefix.size())));
        if (made == -1)
            return WIPE_OK;
        if (made == -2)
            return WIPE_CREATE_FAILED;
    }
    struct stat before {};
    ::fstat(dir.Get(), &before);
    for (std::size_t made = 0; made < fill.maxShortNames;) {
        const int r = make(FPrefix + RandomLetters(8 - kNamePrefixLength) + "." + RandomLetters(3));
        if (r == -1)
            return WIPE_OK;
        if (r == -2)
            return WIPE_CREATE_FAILED;
        made += static_cast<std::size_t>(r);
        struct stat now {};
        // The folder had to grow for the last name: no free entry is left in it.
        if (fill.untilGrown && ::fstat(dir.Get(), &now) == 0 &&
            (now.st_size > before.st_size || now.st_blocks > before.st_blocks))
            return WIPE_OK;
    }
    if (fill.maxShortNames >= kMaxNewNamesPerFolder)
        log.LogHeader("Notice: " + folder + " could still grow after " +
                      std::to_string(kMaxNewNamesPerFolder) +
                      " new names; names of deleted files in it may remain.");
    return WIPE_OK;
}

void TNameStage::RemoveFiles(const std::vector<std::string>& files) {
    TRecoveryJournal* journal = FContext.journal.Get();
    // A folder's entry goes once every file made in it is gone.
    std::set<std::string> kept;
    for (const std::string& f : files)
        if (::unlink(f.c_str()) != 0 && errno != ENOENT)
            kept.insert(f.substr(0, f.rfind('/')));
    for (const auto& [folder, entry] : FFolders)
        if (kept.count(folder) == 0 && journal != nullptr)
            journal->Clear(entry);
    FFolders.clear();
}

bool TNameStage::ClearFileSystemJournal(const std::string& drive, dev_t device) {
    const std::string type = FContext.volumes.Fresh(drive).fileSystem;
    if (type != "ext4" && type != "ext3")
        return true;
    const platform::UniqueFd fd = platform::OpenFolderAt(AT_FDCWD, drive);
    struct stat st {};
    int error = !fd || ::fstat(fd.Get(), &st) != 0 || st.st_dev != device
                    ? ENOENT
                    : platform::CheckpointAndZeroExt4Journal(fd.Get());
    if (error == 0 || error == ENODEV) // ENODEV: a file system without a journal
        return true;
    FContext.log.LogError(drive + " (The file system journal could not be cleared: " +
                          std::strerror(error) + "; names of deleted files may remain in it)");
    return false;
}

bool TNameStage::JournalMade(int fd, const std::string& path, bool folder) {
    TJobJournal& journal = FContext.journal;
    std::string plain = path;
    plain = platform::WithoutTrailingSlash(std::move(plain));
    struct stat st {};
    if (!journal.Ensure() || ::fstat(fd, &st) != 0)
        return false;
    const struct timespec birth = BirthTimeOf(fd, "");
    const TRecoveryJournal::EntryId id = folder ? journal.Get()->RecordFillFolder(plain, st, birth)
                                                : journal.Get()->RecordFillFile(plain, st, birth);
    if (id == 0)
        return false;
    FMade[plain] = id;
    return true;
}

void TNameStage::RemoveMade(const std::string& path, bool folder) {
    std::string plain = path;
    plain = platform::WithoutTrailingSlash(std::move(plain));
    const bool gone =
        (folder ? ::rmdir(plain.c_str()) : ::unlink(plain.c_str())) == 0 || errno == ENOENT;
    const auto it = FMade.find(plain);
    if (it == FMade.end())
        return;
    if (gone && FContext.journal.Get() != nullptr)
        FContext.journal.Get()->Clear(it->second);
    FMade.erase(it);
}

} // namespace purgix
