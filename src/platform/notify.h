// Messages for the user from code that has no window of its own. The window shows them as
// message boxes, the command line prints them, and tests install a notifier that answers them.
#pragma once

#include "platform/usertext.h"

#include <cstdint>
#include <functional>
#include <string>

namespace purgix::platform {

enum class TNoticeKind { Information, Warning, Error, Confirmation };
enum class TNoticeButtons { Ok, YesNo };
enum class TNoticeAnswer { Ok, Yes, No };
// Which question a yes/no notice asks, so that a front end can answer it without reading its
// text (which may be in another language).
enum class TQuestion { None, AbortAllJobs, ShowErrorLog, OpenLogFiles };

struct TNotice {
    TNoticeKind kind = TNoticeKind::Information;
    TText text;
    TNoticeButtons buttons = TNoticeButtons::Ok;
    TQuestion question = TQuestion::None;
};

using TNotifier = std::function<TNoticeAnswer(const TNotice& notice)>;

// Shows `notice` through the installed notifier and returns its answer; it is called without
// any lock held, so it may block (a modal box). Without a notifier the text goes to stderr and
// the answer is Ok, or No for a yes/no question.
TNoticeAnswer Notify(const TNotice& notice);

// Installs `notifier` while the object lives (the front ends install theirs; tests answer).
// Installations nest: the latest one still alive receives the notices, in whatever order they
// end (two windows closed in the order they were opened leave no notifier of a closed one).
class ScopedNotifier {
public:
    explicit ScopedNotifier(TNotifier notifier);
    ScopedNotifier(const ScopedNotifier&) = delete;
    ScopedNotifier& operator=(const ScopedNotifier&) = delete;
    ~ScopedNotifier();

private:
    std::uint64_t id_;
};

} // namespace purgix::platform
