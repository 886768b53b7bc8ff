// Disk names: vendor and model as devices report them, read from a captured sysfs tree.
#include "platform/blockdev.h"
#include "platform/diskfacts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace purgix::platform {
namespace {

// Points the sysfs root at the fixture tree while it lives.
class FixtureSysfs {
public:
    FixtureSysfs() : old_(SysfsRoot()) { SetSysfsRoot(PURGIX_TEST_FIXTURES_DIR "sysfs"); }
    FixtureSysfs(const FixtureSysfs&) = delete;
    FixtureSysfs& operator=(const FixtureSysfs&) = delete;
    ~FixtureSysfs() { SetSysfsRoot(old_); }

private:
    std::string old_;
};

TEST(DiskFacts, NamesFromACapturedSysfsTree) {
    const FixtureSysfs sysfs;
    struct Case {
        std::string disk;
        std::string model;
        std::string bus;
        std::string firmware;
        std::string serial;
    };
    const std::vector<Case> cases = {
        // A virtio disk reports a vendor id and no model.
        {"vda", "Virtual disk vda", "virtio", "", "overlayblk"},
        // Every SATA disk reports the vendor "ATA"; the model is padded with blanks.
        {"sda", "Samsung SSD 860", "ata", "4B6Q", ""},
        {"sdb", "SanDisk Cruzer Blade", "usb", "1.00", ""},
        // The vendor is already the start of the model.
        {"sdc", "QEMU HARDDISK", "scsi", "2.5+", ""},
        // Blanks only: no name of its own.
        {"sdd", "Disk sdd", "ata", "", ""},
        {"nvme0n1", "Samsung SSD 970 EVO Plus 500GB", "nvme", "2B2QEXM7", "S4EVNX0R123456"},
        {"mmcblk0", "SD card mmcblk0", "mmc", "", ""},
    };
    for (const Case& c : cases) {
        const DiskFacts f = ReadDiskFacts(c.disk);
        EXPECT_EQ(f.model, c.model) << c.disk;
        EXPECT_EQ(f.bus, c.bus) << c.disk;
        EXPECT_EQ(f.firmware, c.firmware) << c.disk;
        EXPECT_EQ(f.serial, c.serial) << c.disk;
    }
    EXPECT_EQ(ListDiskKernelNames(),
              (std::vector<std::string>{"mmcblk0", "nvme0n1", "sda", "sdb", "sdc", "sdd", "vda"}));
}

TEST(DiskFacts, VendorAndModelMakeOneTidyName) {
    struct Case {
        std::string vendor;
        std::string model;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"SanDisk ", "Cruzer Blade    ", "SanDisk Cruzer Blade"},
        {"  WDC ", "  WD10EZEX-00BN5A0 ", "WDC WD10EZEX-00BN5A0"},
        {"ATA     ", "ST1000DM003-1CH1", "ST1000DM003-1CH1"},
        {"0x1af4", "", ""},
        {"0X1AF4", "Disk", "Disk"},
        {"qemu", "QEMU HARDDISK", "QEMU HARDDISK"},
        {"Generic", "", "Generic"},
        {"", "Model\twith\x01 controls  and   gaps", "Model with controls and gaps"},
        {"   ", "\t \x7f", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiskModelName(c.vendor, c.model), c.name) << c.vendor << "|" << c.model;
}

TEST(DiskFacts, UdevEncodedTextIsDecoded) {
    EXPECT_EQ(DecodeUdevEnc(R"(Cruzer\x20Blade\x20\x20\x20)"), "Cruzer Blade   ");
    EXPECT_EQ(DecodeUdevEnc(R"(Samsung\x20SSD\x20860\x20EVO\x20500GB)"),
              "Samsung SSD 860 EVO 500GB");
    // What is no escape stays as it is.
    EXPECT_EQ(DecodeUdevEnc(R"(a\x2)"), R"(a\x2)");
    EXPECT_EQ(DecodeUdevEnc(R"(a\xZZb\\)"), R"(a\xZZb\\)");
    EXPECT_EQ(DecodeUdevEnc(R"(\x5cx41)"), R"(\x41)"); // decoded once, not again
}

TEST(DiskFacts, DisksWithoutAModelAreNamedByKind) {
    struct Case {
        std::string disk;
        std::string bus;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"vda", "virtio", "Virtual disk vda"},
        {"vdb", "", "Virtual disk vdb"},
        {"nvme1n1", "", "NVMe disk nvme1n1"},
        {"mmcblk1", "mmc", "SD card mmcblk1"},
        {"sdf", "usb", "USB disk sdf"},
        {"loop3", "", "Loop device loop3"},
        {"sda", "ata", "Disk sda"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiskKindName(c.disk, c.bus), c.name) << c.disk;
}

} // namespace
} // namespace purgix::platform
