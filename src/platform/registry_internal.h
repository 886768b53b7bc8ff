// The names and paths of registry keys, shared by the text format and the access to the files:
// names compared without regard to case, key paths split and joined.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace purgix::platform::registry_keys {

// True when two key or value names are the same without regard to case.
bool SameName(std::string_view a, std::string_view b);
// The non-empty parts of `path` between the separators `sep`.
std::vector<std::string> SplitPath(const std::string& path, char sep);
// The parts joined with backslashes.
std::string JoinKey(const std::vector<std::string>& parts);

} // namespace purgix::platform::registry_keys
