#include "graph/tabletgraphsettingsmanager.h"

namespace Graph {

TabletGraphSettingsManager::TabletGraphSettingsManager(QObject *parent)
    : QObject(parent)
{
}

TabletGraphSettingsManager::~TabletGraphSettingsManager() = default;

void TabletGraphSettingsManager::init(QWidget *graphPage, QWidget *tracePage, QWidget *markerPage, bool floating,
                                      Profile::BaseProfile *, Profile::BaseProfile *)
{
    m_graphPage = graphPage;
    m_tracePage = tracePage;
    m_markerPage = markerPage;
    m_floating = floating;
    m_initialized = true;
}

QList<QWidget *> TabletGraphSettingsManager::pages() const
{
    QList<QWidget *> list;
    for (QWidget *w : {m_graphPage.data(), m_tracePage.data(), m_markerPage.data()}) {
        if (w)
            list.append(w);
    }
    return list;
}

void TabletGraphSettingsManager::showPage(QWidget *page)
{
    for (QWidget *w : pages()) {
        if (w != page)
            w->hide();
    }
    if (page && pages().contains(page)) {
        page->show();
        page->raise();
    }
}

void TabletGraphSettingsManager::requestPeakSearch()
{
    emit peakSearchSig();
}

} // namespace Graph
