// Command `files`: wipes files and folders (folders with everything inside), optionally the
// contents of the recycle bins and trash folders, one job per volume.
#include "cli/cli.h"
#include "cli/options.h"
#include "cli/wiperun.h"

#include "platform/direntry.h"
#include "platform/fileops.h"
#include "platform/mounts.h"
#include "platform/text.h"
#include "recycler/klrecycler.h"
#include "wipe/wipelog.h"
#include "wipe/wipeutils.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <unordered_set>

namespace purgix::cli {
namespace {

using platform::EntryKind;

// The targets of a file wipe in the order the jobs get them: a folder's contents before the
// folder, every path once.
class TargetList {
public:
    explicit TargetList(std::vector<platform::MountEntry> mounts) : mounts_(std::move(mounts)) {}

    // Adds a path given by the user: made absolute, refused when it does not exist or lies on
    // a network file system.
    void AddUserPath(const std::string& arg) {
        std::string path = arg;
        if (path.empty())
            throw UsageError("an empty path is no target");
        if (path[0] != '/') {
            char cwd[PATH_MAX];
            if (::getcwd(cwd, sizeof cwd) == nullptr)
                throw std::runtime_error("cannot tell the current folder");
            path = platform::WithTrailingSlash(cwd) + path;
        }
        path = platform::WithoutTrailingSlash(std::move(path));
        if (platform::EntryKindOfPath(path) == EntryKind::missing)
            throw UsageError("no such file or folder: " + arg);
        if (path == "/")
            throw UsageError("the root folder cannot be wiped as a whole");
        RefuseNetwork(path, arg);
        AddPath(path);
    }

    // Adds the wipe list of recycle-bin entries, which RecyclerWipeList has already checked
    // against (and put into) Listed().
    void AddListed(const std::vector<std::string>& paths) {
        paths_.insert(paths_.end(), paths.begin(), paths.end());
    }

    const std::vector<std::string>& Paths() const noexcept { return paths_; }
    // The folders of the paths as they were listed (the first look at each counts).
    const platform::FolderIdentities& Folders() const noexcept { return folders_; }
    std::unordered_set<std::string>& Listed() noexcept { return listed_; }

private:
    void RefuseNetwork(const std::string& path, const std::string& arg) const {
        if (platform::OnNetworkFilesystem(path, mounts_))
            throw UsageError("files on network file systems cannot be wiped: " + arg);
    }

    // A folder's entries (links never followed), then the folder; anything else as it is. A
    // folder inside the chosen one that is a mount point is added as it is, not entered: what
    // is mounted there was not chosen (the wipe leaves it alone and says so).
    void AddPath(const std::string& path) {
        struct Visitor : platform::SelectionVisitor {
            TargetList& list;
            explicit Visitor(TargetList& l) : list(l) {}
            void Add(const std::string& entry, EntryKind, bool) override { list.Add(entry); }
            void Opened(const std::string& folder, int fd) override { list.Pin(folder, fd); }
        } visitor(*this);
        platform::WalkSelection(path, visitor);
    }

    void Add(const std::string& path) {
        if (listed_.insert(path).second)
            paths_.push_back(path);
    }

    void Pin(const std::string& folder, int fd) {
        platform::FolderIdentity id;
        if (folders_.find(folder) == folders_.end() && platform::IdentityOf(fd, id))
            folders_.emplace(folder, id);
    }

    std::vector<platform::MountEntry> mounts_;
    std::vector<std::string> paths_;
    std::unordered_set<std::string> listed_;
    platform::FolderIdentities folders_;
};

} // namespace

int CmdFiles(Context& ctx) {
    std::vector<std::string> args = ctx.args;
    const WipeOptions options = TakeWipeOptions(ctx, args);

    OptionValues values;
    TakeOptions(args, {OptionGroup::files}, values);
    ctx.args = args;
    const std::vector<std::string> paths = Positionals(ctx);
    if (paths.empty() && !values.trash)
        throw UsageError("files needs at least one path (or --trash)");

    TargetList targets(platform::ReadMountTable());
    for (const std::string& p : paths)
        targets.AddUserPath(p);
    std::map<std::string, std::string> notes; // path -> its log notice
    if (values.trash) {
        const auto volumes = platform::ListVolumes();
        std::vector<std::string> mountPoints;
        for (const std::string& v : values.trashVolumes)
            mountPoints.push_back(MountPointArgument(v, volumes, "volume"));
        if (values.trashVolumes.empty()) {
            for (const auto& v : volumes)
                mountPoints.push_back(v.mountPoint);
        }
        TKLRecycler recycler;
        for (const std::string& mountPoint : mountPoints) {
            recycler.EnumFiles(mountPoint);
            targets.AddListed(RecyclerWipeList(recycler.Files(), targets.Listed()));
            // An item whose index cannot be read is wiped all the same; its log says so.
            for (const auto& entry : recycler.Files())
                if (entry->UnreadableIndex())
                    notes.emplace(entry->BinFilename(),
                                  entry->BinFilename() + " " + kUnreadableIndexText);
        }
    }
    if (targets.Paths().empty()) {
        ctx.out << "Nothing to wipe.\n";
        return kExitOk;
    }

    if (!ConfirmWipe(ctx, options)) {
        ctx.out << "Nothing was wiped.\n";
        return kExitCancelled;
    }

    // The jobs are made per volume by the controller, in the order the volumes first appear.
    JobRun run;
    run.type = jt_file;
    for (const std::string& path : targets.Paths())
        run.files.rows.push_back({path, {}});
    run.files.logNotes = std::move(notes);
    run.files.folders = targets.Folders();
    return RunJobs(ctx, options, run);
}

} // namespace purgix::cli
