#ifndef LUMETRA_PROFILE_TIMEDREFRESHER_H
#define LUMETRA_PROFILE_TIMEDREFRESHER_H

#include "profile/profile_export.h"

class QWidget;

namespace Profile {

// Second base of objects that redraw themselves periodically. Every existing refresher is
// called on one GUI-thread timer once startRefresh has run.
class PROFILE_EXPORT TimedRefresher
{
public:
    TimedRefresher();
    virtual ~TimedRefresher();
    TimedRefresher(const TimedRefresher &) = delete;
    TimedRefresher &operator=(const TimedRefresher &) = delete;

    virtual void refresh() = 0;

    // Starts the cycle on a timer owned by the window; a second call moves it to the new
    // window. The period is in milliseconds.
    static void startRefresh(QWidget *window, int periodMs = 200);
    static void stopRefresh();
    static bool isRefreshing();
    // One pass over every refresher, as the timer does it.
    static void refreshAll();
    static int refresherCount();
};

} // namespace Profile

#endif
