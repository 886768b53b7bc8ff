// Recovery journal of free-space wiping. Everything a free-space job changes on a volume and
// undoes itself when it ends (the length and times of a file whose cluster tip is written, the
// fill folder and its files, ext4's reserved clusters) is written to the job's journal file
// before it is changed, and cleared once it is undone. When the job's process dies half-way,
// the next start of either front end reads the journals of dead jobs and undoes what their
// open entries name, and nothing else.
//
// One journal file per running job in the journal folder, held with an exclusive flock for the
// job's whole life, so that a journal whose lock can be taken belongs to a process that is gone.
// The file is a list of text records, one a line, each ending with a checksum; every record is
// written with one pwrite() and synced before the change it announces is made. Before a fill
// makes the journal's own volume full, the job reserves room in the file (written zeros), so
// that the records that follow never need a free block; the replay ignores the zero tail.
#pragma once

#include "platform/fd.h"
#include "platform/fileops.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace purgix {

// The journal folder of this process, with a trailing "/": $PURGIX_JOURNAL_DIR when it is set
// to an absolute path; else for root /var/lib/purgix/journal/, whatever HOME and the XDG
// variables say (under `sudo -E` they name a user's folders, which root must never act on);
// else $XDG_STATE_HOME/kestrelon/purgix/journal/, with $HOME/.local/state (else the home of the
// effective user) in place of an unset or relative XDG_STATE_HOME.
std::string RecoveryJournalFolder();

// Opens `folder` (an O_RDONLY | O_DIRECTORY descriptor) when only the effective user and root
// can change what is in it: the folder and every folder above it (symbolic links resolved) are
// owned by the effective user or root, and none is writable by group or others, but for a
// sticky folder above it (/tmp). Otherwise an invalid descriptor with `why` set; an empty
// `why` when the folder does not exist.
platform::UniqueFd OpenTrustedFolder(const std::string& folder, std::string& why);

// The birth time of `name` in `dirFd` (an empty name: `dirFd` itself), never following a link;
// tv_sec -1 when the file system does not tell it.
struct timespec BirthTimeOf(int dirFd, const std::string& name);

// How long a cluster-tip entry vouches for the file's change time: the job changes that file
// only before the entry's "until" moment, and moves the moment on (a new record) before it gets
// close. A file whose change time is later than the moment was changed by someone else.
inline constexpr std::chrono::milliseconds kTipLease{2000};

class TRecoveryJournal {
public:
    using EntryId = std::uint64_t; // 0: no entry (it could not be written)

    // Creates a new journal file in `folder` (made with its parents, mode 0700; it must pass
    // OpenTrustedFolder) and locks it. Null with `error` set when that fails.
    static std::unique_ptr<TRecoveryJournal> Create(const std::string& folder, std::string& error);

    TRecoveryJournal(const TRecoveryJournal&) = delete;
    TRecoveryJournal& operator=(const TRecoveryJournal&) = delete;
    // Finish(), then the lock goes with the descriptor.
    ~TRecoveryJournal();

    const std::string& Path() const noexcept { return path_; }
    // True when `st` describes the journal file itself (a wipe of its volume leaves it alone).
    bool IsJournalFile(const struct stat& st) const;

    // Before the cluster tip of the file at `path` (absolute; `st` its fstat, `birth` its birth
    // time) is written, or its attributes are made "normal" for it: its identity, length, the
    // length the tip extends it to (`extended`, the end of its last cluster), access and
    // modification times, the attributes when given, and "until" = now + `lease`.
    // The job must not change the file unless it made the entry.
    EntryId RecordClusterTip(const std::string& path, const struct stat& st,
                             const struct timespec& birth, std::int64_t extended,
                             const platform::FileAttributes* attributes = nullptr,
                             std::chrono::milliseconds lease = kTipLease);
    // Before each further change of the file of a tip entry: when "until" is less than half a
    // lease away, a record moves it to now + `lease`. False when that record could not be
    // written (the change must then not be made).
    bool KeepTipPromise(EntryId id, std::chrono::milliseconds lease = kTipLease);

    // Right after the fill folder or a fill file at `path` was created, before anything is put
    // into it: its identity.
    EntryId RecordFillFolder(const std::string& path, const struct stat& st,
                             const struct timespec& birth);
    EntryId RecordFillFile(const std::string& path, const struct stat& st,
                           const struct timespec& birth);

    // Before ext4's reserved clusters of the volume with device number `volume` are changed
    // through the sysfs file `file`: the old value.
    EntryId RecordReservedClusters(const std::string& file, dev_t volume, std::int64_t oldValue);

    // Before the name stage makes files in the folder at `path` (`st` its fstat, `birth` its
    // birth time): its identity and the job's name prefix. A replay removes from that folder
    // only empty regular files whose name starts with `prefix` and that were made after the
    // job started.
    EntryId RecordNameFolder(const std::string& path, const struct stat& st,
                             const struct timespec& birth, const std::string& prefix);

    // Makes sure that the next `bytes` bytes of records, and from then on always a fixed margin
    // plus `bytes` plus a clearing record for every open entry, lie in room that the file holds
    // already (written zeros), so that no record needs a free block of the volume. The room
    // is kept up after each record while the volume still gives blocks. False when the room
    // could not be made now.
    bool ReserveRoom(std::int64_t bytes);
    // The bytes of room a record of the name stage for `path` needs, with its clearing record.
    static std::int64_t NameFolderRoom(const std::string& path);
    // The bytes of the file that hold records and reserved room.
    std::int64_t Allocated() const noexcept { return allocated_; }
    std::int64_t Written() const noexcept { return offset_; }

    // The change of the entry has been undone. False when the record could not be written.
    // The record is written but not synced: a replay of an entry whose change was undone
    // finds nothing left to do.
    bool Clear(EntryId id);

    std::size_t OpenEntries() const noexcept { return open_.size(); }

    // The job ended: removes the journal file when every entry has been cleared, and answers
    // true then. A journal with open entries is kept for the next start to replay.
    bool Finish();

private:
    TRecoveryJournal(platform::UniqueFd fd, std::string path);
    // Writes one record (fsynced when `sync`); `id`, or 0 when it could not be written.
    EntryId Append(const std::string& body, EntryId id, bool sync = true);

    // Grows the reserved room so that it reaches at least `end` bytes of the file.
    bool GrowRoom(std::int64_t end);
    // The room the records still to come need, as ReserveRoom describes it.
    std::int64_t RoomNeeded() const noexcept;

    platform::UniqueFd fd_;
    std::string path_;
    std::int64_t offset_ = 0;    // where the next record goes
    std::int64_t allocated_ = 0; // the file's bytes from 0 that hold records or zeros
    std::int64_t roomGoal_ = -1; // the room asked by ReserveRoom; -1 before it is asked
    struct timespec started_ {}; // when the job's journal was made
    EntryId next_ = 1;
    // Open entries; a tip entry with its "until" moment.
    std::map<EntryId, struct timespec> open_;
    bool finished_ = false;
    bool broken_ = false; // a record could not be written whole
};

// What a replay did, for the debug sink and for the window to show once.
struct TJournalReplay {
    int journals = 0;         // journals of ended jobs that were read
    int kept = 0;             // of those, kept for the next start (an undo failed)
    int held = 0;             // journals held by running jobs, left alone
    int restoredFiles = 0;    // files given back their length, times and attributes
    int removedEntries = 0;   // fill files and folders, and files of the name stage, removed
    int restoredReserves = 0; // reserved-cluster values put back
    int leftAlone = 0;        // entries not acted on (changed since, another file, not found)
    int malformed = 0;        // records that were not well-formed, ignored
    int refused = 0;          // journals and folders not trusted, nothing in them acted on
    // One line per action and per entry left alone, in the order of the replay.
    std::vector<std::string> lines;

    // True when there was nothing to replay.
    bool Empty() const noexcept { return journals == 0 && malformed == 0 && refused == 0; }
    // A short account for the user, empty when there was nothing to replay.
    std::string Text() const;
};

// Replays every journal in `folder` whose lock can be taken (its job's process is gone): each
// open entry is undone when what it names is still what the job left there, then the journal is
// removed. Journals held by running jobs are not read. A folder that fails OpenTrustedFolder,
// and a journal that is not a regular file of the effective user with mode 0600, are left alone
// with a line that says why. Never follows a symbolic link, never touches what no well-formed
// open entry names. Writes every step to the debug sink.
TJournalReplay ReplayRecoveryJournals(const std::string& folder);

// What a start of either front end replays: RecoveryJournalFolder(), and for root without
// PURGIX_JOURNAL_DIR also the folder root's jobs used before (the XDG state folder of root's
// home), so that what they left is still undone.
TJournalReplay ReplayRecoveryJournalsAtStart();

} // namespace purgix
