/*
 * Keeps the installed notifiers in a map keyed by a rising installation number under one mutex.
 * Notify uses the highest key still present, so removing any installation leaves the latest
 * survivor in charge.
 */
#include "platform/notify.h"

#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

namespace purgix::platform {
namespace {

std::mutex& NotifierMutex() {
    static std::mutex m;
    return m;
}

// The installed notifiers by the order of their installation.
std::map<std::uint64_t, TNotifier>& Installed() {
    static std::map<std::uint64_t, TNotifier> notifiers;
    return notifiers;
}

} // namespace

TNoticeAnswer Notify(const TNotice& notice) {
    TNotifier notifier;
    {
        std::lock_guard lock(NotifierMutex());
        if (!Installed().empty())
            notifier = std::prev(Installed().end())->second;
    }
    if (notifier)
        return notifier(notice);
    const std::string line = notice.text.English() + "\n";
    std::fputs(line.c_str(), stderr);
    return notice.buttons == TNoticeButtons::YesNo ? TNoticeAnswer::No : TNoticeAnswer::Ok;
}

ScopedNotifier::ScopedNotifier(TNotifier notifier) {
    static std::uint64_t next = 0;
    std::lock_guard lock(NotifierMutex());
    id_ = ++next;
    Installed().emplace(id_, std::move(notifier));
}

ScopedNotifier::~ScopedNotifier() {
    std::lock_guard lock(NotifierMutex());
    Installed().erase(id_);
}

} // namespace purgix::platform
