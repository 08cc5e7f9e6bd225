/*
 * Offers the manager's layout type as an enum profile whose reads and writes go straight to the
 * manager. Until disableAutoType is called, it also fits the layout to the number of pooled
 * graphs.
 */
#include "graph/layoutmanagerprofile.h"

#include "graph/layoutmanager.h"

namespace Graph {

LayoutManagerProifle::LayoutManagerProifle(LayoutManager *manager, QObject *parent)
    : QObject(parent ? parent : manager), m_manager(manager)
{
    QMap<LayoutType, QString> texts;
    texts.insert(Layout1, tr("1 Graph"));
    texts.insert(Layout2, tr("2 Graphs"));
    texts.insert(Layout3, tr("3 Graphs"));
    texts.insert(Layout4, tr("4 Graphs"));
    // The callbacks hold a guarded pointer: once the manager is gone, writes do nothing and reads
    // give Layout4.
    QPointer<LayoutManager> m = manager;
    m_layoutType = std::make_unique<Profile::EnumProfile<LayoutType>>(
        [m](const LayoutType &type) {
            if (m)
                m->setLayoutType(int(type));
        },
        [m]() { return m ? m->layoutType() : Layout4; }, texts);
    if (manager) {
        connect(manager, &LayoutManager::layoutTypeChanged, this,
                [this] { m_layoutType->emitProfileChanged(Profile::BaseProfile::ValueChanged); });
        connect(manager, &LayoutManager::visibleGraphsChanged, this, &LayoutManagerProifle::updateAutoType);
    }
    updateAutoType();
}

LayoutManagerProifle::~LayoutManagerProifle() = default;

void LayoutManagerProifle::disableAutoType()
{
    m_autoType = false;
}

void LayoutManagerProifle::updateAutoType()
{
    if (!m_autoType || !m_manager)
        return;
    // Counts the whole pool, hidden graphs included: three graphs give Layout3, and an empty pool
    // changes nothing. Setting the same type again returns early, which ends the round trip
    // through visibleGraphsChanged.
    const int count = m_manager->allWidget().size();
    if (count > 0)
        m_manager->setLayoutType(qBound(1, count, LayoutManager::MaxAreas));
}

} // namespace Graph
