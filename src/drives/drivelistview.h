// The volume controls of the window: a list of the mounted volumes with their name, size, free
// space and file system, one row per volume, each row owning the TDriveInfo it shows; and a
// drop-down list of volumes. The only Qt file of the drives layer.
#pragma once

#include "drives/DriveInfos.h"

#include <QComboBox>
#include <QString>
#include <QTreeWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace purgix {

using TDriveTypes = std::set<TDriveType>;

// "1.00 GB", "512.00 MB", "1.50 KB" (two decimals, the user's separators) above 1 GiB, 1 MiB and
// 1 KiB; else "N Byte". Exactly 1 GiB is shown in MB, exactly 1 KiB in bytes.
QString FormatDriveSize(std::int64_t bytes);

class TKLDriveListView : public QTreeWidget {
    Q_OBJECT

public:
    explicit TKLDriveListView(QWidget* parent = nullptr);
    ~TKLDriveListView() override;

    // Filling the list: true scans the volumes once (setting it true again does not scan
    // again); false empties it.
    bool Active() const noexcept { return FActive; }
    void SetActive(bool active);

    // Which kinds of volume are listed (removable and fixed ones by default).
    TDriveTypes DriveTypes{DRIVE_REMOVABLE, DRIVE_FIXED};
    // Where the volumes come from: their mount points (the mounted volumes by default).
    std::function<std::vector<std::string>()> VolumeSource;

    // Rows whose check box is ticked.
    int CheckCount() const;
    // Removes every row and the volume information it owned.
    void Clear();
    // The volume of a row; null for a row of another kind.
    const TDriveInfo* DriveInfoOf(const QTreeWidgetItem* row) const;
    // Removes one row and its volume information.
    void DeleteRow(QTreeWidgetItem* row);

    // Sorts the rows by the column; the next click on the same column sorts the other way.
    void ColClick(int column);
    // Two volumes compared by the column tag (1 name, 2 size, 3 free space, 4 file system); a
    // negative tag reverses the order, any other tag gives 0.
    static int CompareDriveItems(const TDriveInfo& a, const TDriveInfo& b, int tag);

private:
    void Refill();

    bool FActive = false;
    std::array<int, 4> FTags{1, 2, 3, 4};
    std::map<const QTreeWidgetItem*, std::unique_ptr<TDriveInfo>> FInfos;
};

// A drop-down list of the mounted volumes of chosen kinds, each shown as its mount point followed
// by its label.
class TDriveComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit TDriveComboBox(QWidget* parent = nullptr);

    // Which kinds of volume are listed (removable and fixed ones by default).
    TDriveTypes DriveTypes{DRIVE_REMOVABLE, DRIVE_FIXED};
    // Where the volumes come from: their mount points (the mounted volumes by default).
    std::function<std::vector<std::string>()> VolumeSource;

    // Lists the volumes again; the one selected before stays selected while it is listed.
    void Refill();
    // The mount point of the selected volume; empty when none is.
    std::string Drive() const;
};

} // namespace purgix
