#include "graph/tabletgraphsettingsmanager.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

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
        // Floating pages that are not windows of their own float over the graph as a panel:
        // drawn on the window colour, at their content's size, centred over the graph.
        const bool panel = m_floating && (!page->isWindow() || page->property("graphFloatingPanel").toBool());
        if (panel && !page->isWindow()) {
            page->setParent(page->parentWidget(), Qt::Tool | Qt::FramelessWindowHint);
            page->setProperty("graphFloatingPanel", true);
            page->setAutoFillBackground(true);
        }
        page->show();
        if (panel)
            placeOverGraph(page);
        page->raise();
        page->activateWindow();
    }
}

void TabletGraphSettingsManager::togglePage(QWidget *page)
{
    if (page && page->isVisible())
        page->hide();
    else
        showPage(page);
}

void TabletGraphSettingsManager::placeOverGraph(QWidget *page) const
{
    auto *graph = qobject_cast<QWidget *>(parent());
    page->adjustSize();
    const QSize size = page->size();
    QRect area = graph ? QRect(graph->mapToGlobal(QPoint(0, 0)), graph->size()) : QRect(QPoint(0, 0), size);
    QPoint topLeft = area.center() - QPoint(size.width() / 2, size.height() / 2);
    // Keep it on the graph's window, then on the screen.
    for (const QRect &bound : {graph ? QRect(graph->window()->mapToGlobal(QPoint(0, 0)), graph->window()->size())
                                     : QRect(),
                               QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                                : QRect()}) {
        if (!bound.isValid())
            continue;
        topLeft.setX(std::max(bound.left(), std::min(topLeft.x(), bound.right() + 1 - size.width())));
        topLeft.setY(std::max(bound.top(), std::min(topLeft.y(), bound.bottom() + 1 - size.height())));
    }
    page->move(topLeft);
}

void TabletGraphSettingsManager::requestPeakSearch()
{
    emit peakSearchSig();
}

} // namespace Graph
