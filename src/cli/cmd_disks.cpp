// Command `disks`: the physical disks with their partitions and unpartitioned areas (a disk with
// a file system straight on it and no table shows that file system as its one entry).
#include "cli/cli.h"

#include "drives/devices.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <iomanip>
#include <iostream>

namespace purgix::cli {
namespace {

using nlohmann::json;

// The style's name in the JSON output; any style that is neither MBR nor GPT is reported as
// PARTITION_STYLE_RAW.
const char* StyleName(TPartitionStyle s) {
    switch (s) {
    case PARTITION_STYLE_MBR:
        return "PARTITION_STYLE_MBR";
    case PARTITION_STYLE_GPT:
        return "PARTITION_STYLE_GPT";
    default:
        return "PARTITION_STYLE_RAW";
    }
}

json GeometryJson(const TDiskGeometry& g) {
    return {{"Cylinders", g.Cylinders},
            {"MediaType", g.MediaType},
            {"TracksPerCylinder", g.TracksPerCylinder},
            {"SectorsPerTrack", g.SectorsPerTrack},
            {"BytesPerSector", g.BytesPerSector},
            {"DiskSize", g.DiskSize}};
}

// One entry of a disk as a JSON object, used alike for partitions, unpartitioned areas (Valid
// false) and a whole-device file system (WholeDevice true).
json EntryJson(const TDevicePartitionInformation& e) {
    return {{"StartingOffset", e.StartingOffset()},
            {"Len", e.Len()},
            {"Number", e.Number()},
            {"PartitionStyle", StyleName(e.PartitionStyle())},
            {"DriveLetter", e.DriveLetter()},
            {"Valid", e.Valid()},
            {"PartitionTypeGUID", e.PartitionTypeGUID()},
            {"PartitionType", e.PartitionType()},
            {"DevicePath", e.DevicePath()},
            {"FileSystem", e.FileSystem()},
            {"Label", e.Label()},
            {"WholeDevice", e.WholeDevice()},
            {"Caption", PartitionCaption(e)}};
}

// The disk's own fields, its geometry and each entry in the order GetPartition returns them.
json DiskJson(const TDeviceInfo& d) {
    json entries = json::array();
    for (int i = 0; i < d.PartitionCount(); ++i)
        entries.push_back(EntryJson(*d.GetPartition(i)));
    return {{"DeviceNumber", d.DeviceNumber()},
            {"DeviceName", d.DeviceName()},
            {"Valid", d.Valid()},
            {"Modelname", d.Modelname()},
            {"Serial", d.Serial()},
            {"Firmware", d.Firmware()},
            {"Capacity", d.Capacity()},
            {"ExternalFlashDrive", d.ExternalFlashDrive()},
            {"Geometry", GeometryJson(d.Geometry())},
            {"PartitionCount", d.PartitionCount()},
            {"Partitions", entries}};
}

// The style column: a disk without a partition table shows its file system's entry as RAW.
const char* StyleText(TPartitionStyle s) {
    // Any style besides GPT and RAW is shown as MBR, unlike StyleName, which falls back to RAW.
    switch (s) {
    case PARTITION_STYLE_GPT:
        return "GPT";
    case PARTITION_STYLE_RAW:
        return "RAW";
    default:
        return "MBR";
    }
}

// The TYPE column, by the first case that applies: "-" for an unpartitioned area, the file system
// for a whole-device entry, the type GUID on GPT, and otherwise the MBR type byte in hex.
std::string TypeText(const TDevicePartitionInformation& e) {
    if (!e.Valid())
        return "-";
    if (e.WholeDevice())
        return e.FileSystem();
    if (e.PartitionStyle() == PARTITION_STYLE_GPT)
        return e.PartitionTypeGUID();
    // "0x", two hex digits and the terminator fit in 8 bytes; a type of 7 prints as "0x07".
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", e.PartitionType());
    return hex;
}

} // namespace

int CmdDisks(Context& ctx) {
    if (!Positionals(ctx).empty())
        throw UsageError("disks takes no arguments");
    if (::geteuid() != 0) {
        ctx.err << "purgix-cli: disks needs root to read the disks\n";
        return kExitNotPermitted;
    }
    const auto disks = ListDeviceInfos(true);
    if (ctx.options.json) {
        json list = json::array();
        for (const auto& d : disks)
            list.push_back(DiskJson(*d));
        // With the replace handler, names that are not valid UTF-8 are replaced in the output
        // instead of making dump throw.
        ctx.out << list.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
        return kExitOk;
    }
    for (const auto& d : disks) {
        ctx.out << "Disk " << d->DeviceNumber() << ": " << d->DeviceName() << "  model \""
                << d->Modelname() << "\"  serial \"" << d->Serial() << "\"  capacity "
                << d->Capacity() << " bytes\n";
        // Fixed widths: start, length and number are right-aligned in 14, 14 and 6 characters,
        // style and type left-aligned in 5 and 38; a longer value shifts the rest of its row
        // instead of being cut.
        ctx.out << "  " << std::right << std::setw(14) << "START" << ' ' << std::setw(14)
                << "LENGTH" << ' ' << std::setw(6) << "NUMBER" << ' ' << std::left << std::setw(5)
                << "STYLE" << ' ' << std::setw(38) << "TYPE" << ' ' << "CAPTION" << '\n';
        for (int i = 0; i < d->PartitionCount(); ++i) {
            const TDevicePartitionInformation& e = *d->GetPartition(i);
            ctx.out << "  " << std::right << std::setw(14) << e.StartingOffset() << ' '
                    << std::setw(14) << e.Len() << ' ' << std::setw(6) << e.Number() << ' '
                    << std::left << std::setw(5) << StyleText(e.PartitionStyle()) << ' '
                    << std::setw(38) << TypeText(e) << ' ' << PartitionCaption(e) << '\n';
        }
    }
    return kExitOk;
}

} // namespace purgix::cli
