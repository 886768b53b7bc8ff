/*
 * Reads a block device's superblock with libblkid and returns its type, label, UUID and usage as
 * strings. Every field stays empty when the device cannot be opened or the probe does not succeed.
 */
#include "platform/fsprobe.h"

#include <blkid/blkid.h>

#include <memory>

namespace purgix::platform {
namespace {

struct ProbeDeleter {
    void operator()(blkid_probe p) const { blkid_free_probe(p); }
};

// A tag the probe did not find gives an empty string instead of a null pointer.
std::string Value(blkid_probe probe, const char* name) {
    const char* data = nullptr;
    if (blkid_probe_lookup_value(probe, name, &data, nullptr) == 0 && data != nullptr)
        return data;
    return {};
}

} // namespace

FilesystemProbe ProbeFilesystem(const std::string& devicePath) {
    FilesystemProbe result;
    // The unique_ptr frees the probe through blkid_free_probe on every return path.
    std::unique_ptr<std::remove_pointer_t<blkid_probe>, ProbeDeleter> probe(
        blkid_new_probe_from_filename(devicePath.c_str()));
    if (!probe)
        return result;
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL |
                                                       BLKID_SUBLKS_UUID | BLKID_SUBLKS_USAGE);
    // blkid_do_safeprobe returns nonzero when it finds nothing, finds ambiguous signatures, or
    // hits an error. In each of these cases the result is returned with all fields empty.
    if (blkid_do_safeprobe(probe.get()) != 0)
        return result;
    result.type = Value(probe.get(), "TYPE");
    result.label = Value(probe.get(), "LABEL");
    result.uuid = Value(probe.get(), "UUID");
    result.usage = Value(probe.get(), "USAGE");
    return result;
}

} // namespace purgix::platform
