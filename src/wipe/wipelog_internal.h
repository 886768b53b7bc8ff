// The parts of a wipe log's text that both the writing of a log and the check of its signature
// look for.
#pragma once

#include <string_view>

namespace purgix::logtext {

constexpr std::string_view kClosing = "</div></body></html>";
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kBeginMarker = "############BEGINSIGNATURE##############";
constexpr std::string_view kEndMarker = "############ENDSIGNATURE################";
static_assert(kBeginMarker.size() == 40 && kEndMarker.size() == 40);
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

} // namespace purgix::logtext
