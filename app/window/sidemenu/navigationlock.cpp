/*
 * Keeps a count of locking pages per side panel, so the panel's first-level navigation is enabled
 * only while its set of holding pages is empty. The public functions walk up from a page to its
 * panel, then reach that panel's record through a dynamic property on the panel. Nothing is stored
 * globally: the record is created at the first hold and is a child of the panel.
 */
#include "sidemenu/navigationlock.h"

#include "controls/rightpanel.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariant>
#include <QWidget>

namespace NavigationLock {

namespace {

const char *const HoldsProperty = "lumetraNavigationHolds";

// The pages holding one panel; a child of that panel, so it goes with it.
class Holds : public QObject
{
public:
    explicit Holds(Controls::RightPanel *panel) : QObject(panel), m_panel(panel) {}

    bool contains(const QWidget *page) const { return m_pages.contains(page); }

    void set(QWidget *page, bool hold)
    {
        // Repeating the current state stops here, so a page has at most one destroyed connection.
        // With A and B holding, A's release leaves B in the set and navigation stays off; B's
        // release empties it and turns navigation on.
        if (hold == m_pages.contains(page))
            return;
        if (hold) {
            m_pages.insert(page);
            // A page taken down forgets its hold; the panel going with it needs no update.
            connect(page, &QObject::destroyed, this, [this, page] { m_pages.remove(page); });
        } else {
            m_pages.remove(page);
            disconnect(page, &QObject::destroyed, this, nullptr);
        }
        if (m_panel)
            m_panel->setFirstLevelNavigationEnabled(m_pages.isEmpty());
    }

private:
    QPointer<Controls::RightPanel> m_panel;
    QSet<const QWidget *> m_pages;
};

Holds *holdsOf(Controls::RightPanel *panel, bool create)
{
    // The cast relies on this property being written only below, with a Holds object.
    auto *holds = static_cast<Holds *>(panel->property(HoldsProperty).value<QObject *>());
    if (!holds && create) {
        holds = new Holds(panel);
        panel->setProperty(HoldsProperty, QVariant::fromValue<QObject *>(holds));
    }
    return holds;
}

} // namespace

Controls::RightPanel *enclosingPanel(const QWidget *page)
{
    // The walk starts at the parent, so a panel passed as `page` does not find itself.
    for (QWidget *w = page ? page->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto *panel = qobject_cast<Controls::RightPanel *>(w))
            return panel;
    return nullptr;
}

bool setHeld(QWidget *page, bool hold)
{
    Controls::RightPanel *panel = enclosingPanel(page);
    if (!panel)
        return false;
    // A release passes create as false: with no record there is nothing to give back, and the
    // result is still true.
    if (Holds *holds = holdsOf(panel, hold))
        holds->set(page, hold);
    return true;
}

bool isHeld(const QWidget *page)
{
    Controls::RightPanel *panel = enclosingPanel(page);
    Holds *holds = panel ? holdsOf(panel, false) : nullptr;
    return holds && holds->contains(page);
}

} // namespace NavigationLock
