// Index files of the Windows recycle-bin layouts, for tests that put deleted items on a volume.
#pragma once

#include <cstdint>
#include <string>

namespace purgix::test {

// A "$I" index file of the fixed layout (header 1): the item's size, a deletion time and its
// former path in a 260-unit UTF-16 field.
std::string WindowsIndexFile(std::uint64_t size, const std::u16string& formerPath);

// An INFO2 index file with one record: the former path in Windows-1252 (`ansiName`), the record
// number (the item is then "Dc<number><extension>") and drive C.
std::string Info2File(const std::string& ansiName, std::uint32_t number);

} // namespace purgix::test
