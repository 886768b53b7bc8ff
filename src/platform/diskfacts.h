// Model, firmware revision, serial number and bus of a whole disk.
#pragma once

#include <string>

namespace purgix::platform {

struct DiskFacts {
    std::string model; // the disk's name (see ReadDiskFacts); never empty, never blank-edged
    std::string firmware;
    std::string serial; // plain text as the device reports it
    std::string bus;    // "usb", "mmc", "ata", "scsi", "nvme", "virtio", ... or ""
};

// The facts of the whole disk `diskName` (a kernel name such as "sda"), read below SysfsRoot():
// from the udev database where it knows the disk (ID_VENDOR_ENC, ID_MODEL_ENC, ID_REVISION,
// ID_SERIAL_SHORT, ID_BUS), each missing fact from sysfs (device/vendor, device/model,
// device/rev or firmware_rev, device/serial or serial). udev is asked only about a disk of the
// real /sys, so a captured tree is read on its own.
//
// The model is the vendor and model as the device reports them (DiskModelName); a loop device
// without one is named by its backing file; a disk without either by its kind and kernel name
// (DiskKindName).
DiskFacts ReadDiskFacts(const std::string& diskName);

// A vendor and a model text joined into the disk's name: control characters become blanks, runs
// of blanks become one, both ends are trimmed. The vendor is left out when it is empty, the
// placeholder "ATA" that every SATA disk reports, a hexadecimal id ("0x1af4", as virtio disks
// report it), or already the start of the model. Empty when both say nothing.
std::string DiskModelName(const std::string& vendor, const std::string& model);

// The name of a disk that reports no model: its kind by bus and kernel name, then the kernel
// name ("Virtual disk vda", "NVMe disk nvme0n1", "SD card mmcblk0", "USB disk sdb", "Loop device
// loop3", "Disk sda").
std::string DiskKindName(const std::string& diskName, const std::string& bus);

// Decodes a udev *_ENC value: every "\xHH" becomes the byte HH; everything else stays.
std::string DecodeUdevEnc(const std::string& value);

// `text` without the blanks and control characters at either end that devices pad their fields
// with.
std::string TrimDeviceText(const std::string& text);

} // namespace purgix::platform
