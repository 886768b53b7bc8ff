/*
 * Fills a checkable tree view and a combo box with mounted volumes, building one TDriveInfo per
 * mount point and keeping only those whose drive type is in DriveTypes. Both take their mount
 * points from a VolumeSource function, which the constructors set to the system's volume list. The
 * tree owns each row's TDriveInfo in FInfos, keyed by the row pointer, so rows must leave through
 * Clear or DeleteRow to keep the map in step. Header clicks re-sort rows by the column's tag,
 * flipping its sign each time, and the combo box keeps its chosen mount point across a refill
 * while it is still listed.
 */
#include "drives/drivelistview.h"

#include "platform/fsprobe.h"
#include "platform/mounts.h"

#include <QCollator>
#include <QHeaderView>
#include <QIcon>
#include <QLocale>

#include <algorithm>

namespace purgix {

namespace {

// Three-way result of -1, 0 or 1, so a sort direction can simply multiply it.
int Sign(std::int64_t a, std::int64_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Locale-aware and case-insensitive, folded to -1, 0 or 1; a new collator is built on each call,
// so on each comparison of a sort.
int CompareText(const std::string& a, const std::string& b) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const int c = collator.compare(QString::fromStdString(a), QString::fromStdString(b));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Default VolumeSource: each mount point ListVolumes reports, in its order, duplicates included.
std::vector<std::string> MountedVolumes() {
    std::vector<std::string> out;
    for (const platform::VolumeMount& v : platform::ListVolumes())
        out.push_back(v.mountPoint);
    return out;
}

} // namespace

// Thresholds are strict: exactly 1048576 bytes shows as "1,024.00 KB" in an English locale, and
// 1024 bytes or less as plain bytes, e.g. "512 Byte".
QString FormatDriveSize(std::int64_t v) {
    const QLocale locale;
    const auto two = [&](double value, const char* unit) {
        return locale.toString(value, 'f', 2) + QStringLiteral(" ") + QLatin1String(unit);
    };
    if (v > 1073741824)
        return two(static_cast<double>(v) / 1073741824.0, "GB");
    if (v > 1048576)
        return two(static_cast<double>(v) / 1048576.0, "MB");
    if (v > 1024)
        return two(static_cast<double>(v) / 1024.0, "KB");
    return QString::number(v) + QStringLiteral(" Byte");
}

TKLDriveListView::TKLDriveListView(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setColumnCount(4);
    setHeaderLabels({tr("Name"), tr("Size"), tr("Free"), tr("Filesystem")});
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    header()->setSectionResizeMode(3, QHeaderView::Fixed);
    header()->resizeSection(3, 100);
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, &TKLDriveListView::ColClick);
    VolumeSource = MountedVolumes;
}

TKLDriveListView::~TKLDriveListView() {
    Clear();
}

// Rows are built or dropped only on a change of state, so a repeated call with the same value does
// nothing.
void TKLDriveListView::SetActive(bool active) {
    if (active == FActive)
        return;
    if (active)
        Refill();
    else
        Clear();
    FActive = active;
}

int TKLDriveListView::CheckCount() const {
    int n = 0;
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->checkState(0) == Qt::Checked)
            ++n;
    return n;
}

// Items are deleted first and their map entries dropped right after; the two must stay together or
// FInfos would outlive its rows.
void TKLDriveListView::Clear() {
    QTreeWidget::clear();
    FInfos.clear();
}

const TDriveInfo* TKLDriveListView::DriveInfoOf(const QTreeWidgetItem* row) const {
    const auto it = FInfos.find(row);
    return it == FInfos.end() ? nullptr : it->second.get();
}

// The entry is erased before the delete, so the map never holds a freed row as a key.
void TKLDriveListView::DeleteRow(QTreeWidgetItem* row) {
    FInfos.erase(row);
    delete row;
}

// The placeholder shows because repaint paints at once; updates stay off while the rows are built,
// and the second Clear removes the placeholder.
void TKLDriveListView::Refill() {
    Clear();
    // The row stays visible while the volumes are read.
    addTopLevelItem(new QTreeWidgetItem(QStringList{tr("Detecting...")}));
    viewport()->repaint();
    setUpdatesEnabled(false);
    Clear();
    QTreeWidgetItem* root = nullptr;
    for (const std::string& mountPoint : VolumeSource ? VolumeSource() : std::vector<std::string>{}) {
        auto info = std::make_unique<TDriveInfo>(mountPoint);
        if (DriveTypes.count(info->DriveType()) == 0)
            continue;
        auto* row = new QTreeWidgetItem(QStringList{
            QString::fromStdString(info->DriveLabel()).trimmed(),
            FormatDriveSize(info->TotalSizeBytes()), FormatDriveSize(info->TotalFreeBytes()),
            QString::fromStdString(info->DriveFileSystemString())});
        row->setIcon(0, QIcon::fromTheme(QString::fromStdString(info->DriveIcon()),
                                         QIcon::fromTheme(QStringLiteral("drive-harddisk"))));
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(0, Qt::Unchecked);
        addTopLevelItem(row);
        // The system's volume, mounted at "/", is the one selected.
        if (info->Drive() == "/")
            root = row;
        FInfos.emplace(row, std::move(info));
    }
    setUpdatesEnabled(true);
    if (root != nullptr)
        setCurrentItem(root);
}

// Column c sorts by FTags[c]; after sorting the tag is negated, so a tag of 2 sorts by size
// ascending and the next click, with -2, sorts descending.
void TKLDriveListView::ColClick(int column) {
    if (column < 0 || column >= static_cast<int>(FTags.size()))
        return;
    int& tag = FTags[static_cast<std::size_t>(column)];
    std::vector<QTreeWidgetItem*> rows;
    while (topLevelItemCount() > 0)
        rows.push_back(takeTopLevelItem(0));
    std::stable_sort(rows.begin(), rows.end(), [&](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
        const TDriveInfo* x = DriveInfoOf(a);
        const TDriveInfo* y = DriveInfoOf(b);
        return x != nullptr && y != nullptr && CompareDriveItems(*x, *y, tag) < 0;
    });
    for (QTreeWidgetItem* row : rows)
        addTopLevelItem(row);
    tag = -tag;
}

// The tag's magnitude picks the key (1 mount point, 2 size, 3 free space, 4 file system) and its
// sign the direction; any other value compares equal, so stable_sort keeps the order.
int TKLDriveListView::CompareDriveItems(const TDriveInfo& a, const TDriveInfo& b, int tag) {
    const int sign = tag < 0 ? -1 : 1;
    switch (tag * sign) {
    case 1:
        return sign * CompareText(a.Drive(), b.Drive());
    case 2:
        return sign * Sign(a.TotalSizeBytes(), b.TotalSizeBytes());
    case 3:
        return sign * Sign(a.TotalFreeBytes(), b.TotalFreeBytes());
    case 4:
        return sign * CompareText(a.DriveFileSystemString(), b.DriveFileSystemString());
    default:
        return 0;
    }
}

TDriveComboBox::TDriveComboBox(QWidget* parent) : QComboBox(parent) {
    VolumeSource = MountedVolumes;
}

// The selection is remembered by its mount point, which is each item's data; the label comes from
// probing the MountPointGUID device and is shown as "mount point [label]".
void TDriveComboBox::Refill() {
    const QString selected = currentData().toString();
    clear();
    for (const std::string& mountPoint :
         VolumeSource ? VolumeSource() : std::vector<std::string>{}) {
        const TDriveInfo info(mountPoint);
        if (DriveTypes.count(info.DriveType()) == 0)
            continue;
        const std::string label = info.MountPointGUID().empty()
                                      ? std::string()
                                      : platform::ProbeFilesystem(info.MountPointGUID()).label;
        const QString mp = QString::fromStdString(info.Drive());
        addItem(QIcon::fromTheme(QString::fromStdString(info.DriveIcon()),
                                 QIcon::fromTheme(QStringLiteral("drive-harddisk"))),
                label.empty() ? mp
                              : mp + QStringLiteral(" [") + QString::fromStdString(label) + "]",
                mp);
    }
    // When the old mount point is gone, the current item stays the one the refill left current.
    const int again = findData(selected);
    if (again >= 0)
        setCurrentIndex(again);
}

// Empty when nothing is selected, since the missing data converts to an empty string.
std::string TDriveComboBox::Drive() const {
    return currentData().toString().toStdString();
}

} // namespace purgix
