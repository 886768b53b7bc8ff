/*
 * Builds a disk's model, firmware, serial and bus from the udev database, falling back field by
 * field to files under the sysfs root. ReadDiskFacts reads udev properties first, only when the
 * root is the real /sys, then tries sysfs files in a fixed order, and when no model text is found
 * at all names the disk by its kind. Tidy and TrimDeviceText normalise the padded strings devices
 * report; DecodeUdevEnc undoes udev's \xHH escapes.
 */
#include "platform/diskfacts.h"

#include "platform/blockdev.h"
#include "platform/text.h"

#include <libudev.h>

#include <fstream>
#include <memory>

namespace purgix::platform {
namespace {

// These deleters let unique_ptr drop the udev references on every return path.
struct UdevDeleter {
    void operator()(udev* u) const noexcept { udev_unref(u); }
};
struct UdevDeviceDeleter {
    void operator()(udev_device* d) const noexcept { udev_device_unref(d); }
};

bool IsBlankOrControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above are not blanks, so UTF-8 text passes through.
    return u <= 0x20 || u == 0x7F;
}

// Control characters as blanks, runs of blanks as one, no blank at either end.
std::string Tidy(const std::string& s) {
    std::string out;
    bool blank = false;
    for (const char c : s) {
        if (IsBlankOrControl(c)) {
            // A blank counts only once text has been written, so leading blanks vanish; trailing
            // ones vanish because a space is written only before the next character. Example: "
            // WDC \t WD10 " becomes "WDC WD10".
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::string ReadSysfs(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    // Only the first line is read; a missing file yields an empty string.
    std::getline(in, line);
    return TrimDeviceText(line);
}

std::string Property(udev_device* d, const char* name) {
    // A null device, from a failed udev lookup, yields an empty string.
    const char* v = d ? udev_device_get_property_value(d, name) : nullptr;
    return v ? std::string(v) : std::string();
}

bool IsHexId(const std::string& text) {
    // Needs "0x" and at least one hex digit, such as "0x1b4e".
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return false;
    for (std::size_t i = 2; i < text.size(); ++i)
        if (HexDigit(text[i]) < 0)
            return false;
    return true;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           AsciiLower(text.substr(0, prefix.size())) == AsciiLower(prefix);
}

} // namespace

std::string TrimDeviceText(const std::string& text) {
    std::size_t b = 0;
    std::size_t e = text.size();
    // Unlike Tidy, runs of blanks inside the text are kept.
    while (b < e && IsBlankOrControl(text[b]))
        ++b;
    while (e > b && IsBlankOrControl(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

std::string DecodeUdevEnc(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // The check i + 3 < size makes sure all four characters of the escape exist; any other
        // backslash is copied as it is. Example: "WDC\x20WD" becomes "WDC WD".
        if (value[i] == '\\' && i + 3 < value.size() && value[i + 1] == 'x' &&
            HexDigit(value[i + 2]) >= 0 && HexDigit(value[i + 3]) >= 0) {
            out += static_cast<char>(HexDigit(value[i + 2]) * 16 + HexDigit(value[i + 3]));
            i += 3;
        } else {
            out += value[i];
        }
    }
    return out;
}

std::string DiskModelName(const std::string& vendor, const std::string& model) {
    const std::string v = Tidy(vendor);
    const std::string m = Tidy(model);
    // The vendor is dropped when empty, "ATA", a hex id, or already at the start of the model in
    // any case. Example: vendor "Samsung" with model "SAMSUNG SSD" gives "SAMSUNG SSD".
    if (v.empty() || v == "ATA" || IsHexId(v) || StartsWithNoCase(m, v))
        return m;
    return m.empty() ? v : v + " " + m;
}

std::string DiskKindName(const std::string& diskName, const std::string& bus) {
    const auto starts = [&diskName](const char* prefix) { return diskName.rfind(prefix, 0) == 0; };
    // The bus is tested before the name prefix at each step; USB is known by the bus only.
    if (bus == "virtio" || starts("vd"))
        return "Virtual disk " + diskName;
    if (bus == "nvme" || starts("nvme"))
        return "NVMe disk " + diskName;
    if (bus == "mmc" || starts("mmcblk"))
        return "SD card " + diskName;
    if (bus == "usb")
        return "USB disk " + diskName;
    if (starts("loop"))
        return "Loop device " + diskName;
    return "Disk " + diskName;
}

DiskFacts ReadDiskFacts(const std::string& diskName) {
    DiskFacts f;
    std::string vendor;
    std::string model;
    // The udev database describes the devices of the real /sys only.
    if (SysfsRoot() == "/sys") {
        // When udev cannot be opened the fields stay empty and the sysfs fallbacks below fill
        // them.
        std::unique_ptr<udev, UdevDeleter> u(udev_new());
        if (u) {
            const std::string syspath = "/sys/class/block/" + diskName;
            std::unique_ptr<udev_device, UdevDeviceDeleter> d(
                udev_device_new_from_syspath(u.get(), syspath.c_str()));
            // ID_MODEL and ID_VENDOR have their blanks turned into underscores; the _ENC forms
            // keep the text as the device reports it.
            vendor = DecodeUdevEnc(Property(d.get(), "ID_VENDOR_ENC"));
            model = DecodeUdevEnc(Property(d.get(), "ID_MODEL_ENC"));
            f.firmware = TrimDeviceText(Property(d.get(), "ID_REVISION"));
            f.serial = TrimDeviceText(Property(d.get(), "ID_SERIAL_SHORT"));
            f.bus = TrimDeviceText(Property(d.get(), "ID_BUS"));
        }
    }
    const std::string base = SysfsRoot() + "/block/" + diskName;
    // Tidy makes a value of only blanks count as missing.
    if (Tidy(vendor).empty())
        vendor = ReadSysfs(base + "/device/vendor");
    if (Tidy(model).empty())
        model = ReadSysfs(base + "/device/model");
    f.model = DiskModelName(vendor, model);
    // For a loop device with no model this gives the path of its backing file.
    if (f.model.empty())
        f.model = ReadSysfs(base + "/loop/backing_file");
    if (f.firmware.empty())
        f.firmware = ReadSysfs(base + "/device/rev");
    if (f.firmware.empty())
        f.firmware = ReadSysfs(base + "/device/firmware_rev");
    if (f.serial.empty())
        f.serial = ReadSysfs(base + "/device/serial");
    if (f.serial.empty())
        f.serial = ReadSysfs(base + "/serial"); // virtio disks
    if (f.bus.empty())
        f.bus = BusOf(diskName);
    // Last resort, so every disk gets a non-empty model text.
    if (f.model.empty())
        f.model = DiskKindName(diskName, f.bus);
    return f;
}

} // namespace purgix::platform
