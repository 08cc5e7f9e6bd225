#include "profile/timedrefresher.h"

#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace Profile {

namespace {

struct Registry
{
    QList<TimedRefresher *> refreshers;
    QPointer<QTimer> timer;
    // Set while a pass runs, so that a refresher deleted by another one is skipped.
    QList<TimedRefresher *> *pass = nullptr;
};

Registry &registry()
{
    static Registry r;
    return r;
}

} // namespace

TimedRefresher::TimedRefresher()
{
    registry().refreshers.append(this);
}

TimedRefresher::~TimedRefresher()
{
    Registry &r = registry();
    r.refreshers.removeAll(this);
    if (r.pass)
        r.pass->removeAll(this);
}

void TimedRefresher::startRefresh(QWidget *window, int periodMs)
{
    Registry &r = registry();
    delete r.timer.data();
    auto *timer = new QTimer(window);
    timer->setInterval(qMax(1, periodMs));
    QObject::connect(timer, &QTimer::timeout, timer, [] { TimedRefresher::refreshAll(); });
    timer->start();
    r.timer = timer;
}

void TimedRefresher::stopRefresh()
{
    delete registry().timer.data();
}

bool TimedRefresher::isRefreshing()
{
    return !registry().timer.isNull();
}

void TimedRefresher::refreshAll()
{
    Registry &r = registry();
    if (r.pass)
        return; // a refresh that pumps events must not start a second pass
    QList<TimedRefresher *> pending = r.refreshers;
    r.pass = &pending;
    while (!pending.isEmpty())
        pending.takeFirst()->refresh();
    r.pass = nullptr;
}

int TimedRefresher::refresherCount()
{
    return registry().refreshers.size();
}

} // namespace Profile
