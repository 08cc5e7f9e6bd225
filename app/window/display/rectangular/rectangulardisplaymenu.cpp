/*
 * Builds and runs the plot's context menu, and sizes the local zoom overview in Smith mode. The
 * menu is made afresh for each context menu event, so its entries and their enabled flags reflect
 * the traces, markers and zoom at that moment. Entries act by emitting a signal or calling a
 * method, and their lambdas hold copies of the key and ids, because the locals they come from are
 * gone when an entry is chosen.
 */
#include "display/rectangular/rectangulardisplay.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <cmath>
#include <graph/tabletgraphsettingsmanager.h>
#include <presentation/smith/smithchartplot.h>

// Scales the axis rectangle to fit 248 by 148 with its proportions kept, then adds 12 each way.
// For 800 by 400 the factors are 0.31 and 0.37; the smaller gives 248 by 124, so the result is 260
// by 136.
QSize RectangularDisplay::localZoomOverviewSize() const
{
    if (!m_smithMode)
        return Graph::AbstractGraph::localZoomOverviewSize();
    const QRect area = axisRect() ? axisRect()->rect() : QRect();
    // The fixed square also keeps the divisions below from meeting a zero width or height.
    if (area.isEmpty())
        return QSize(160, 160);
    const double s = std::min(148.0 / area.height(), 248.0 / area.width());
    return QSize(std::max(1, int(std::lround(area.width() * s))) + 12,
                 std::max(1, int(std::lround(area.height() * s))) + 12);
}

// The menu is a child of the display, but the caller should delete it after use; otherwise menus
// pile up until the display itself goes.
QMenu *RectangularDisplay::buildContextMenu(const QPoint &position)
{
    auto *menu = new QMenu(this);
    const int activeId = m_traceManager ? m_traceManager->activeTraceId() : -1;
    const TraceManager::TraceInfo *info = m_traceManager ? m_traceManager->findTrace(activeId) : nullptr;
    double key = xAxis->pixelToCoord(position.x());
    // In power mode the axis coordinate is a point index. With levels from -20 to 0 in 11 points,
    // a click at 2.6 rounds to point 3, so t is 0.3 and the key becomes -14.
    if (m_xAxisMode == Power) {
        const int i = int(std::lround(key));
        if (m_powerPoints >= 1 && i >= 0 && i < m_powerPoints) {
            const double t = m_powerPoints == 1 ? 0.0 : double(i) / (m_powerPoints - 1);
            key = m_powerStart + (m_powerStop - m_powerStart) * t;
        }
    }

    QAction *create = menu->addAction(tr("Create marker"));
    create->setEnabled(m_traceManager && activeId >= 1 && std::isfinite(key));
    connect(create, &QAction::triggered, this, [this, key]() { emit createMarkerRequested(key); });

    bool markersShown = m_smithChart && m_smithChart->hasVisibleMarkers();
    for (const MarkerVisual &v : qAsConst(m_markerVisuals))
        markersShown = markersShown || (v.marker && v.marker->isVisible());
    QAction *clear = menu->addAction(tr("Clear all markers"));
    clear->setEnabled(markersShown);
    connect(clear, &QAction::triggered, this, &RectangularDisplay::clearAllMarkersRequested);

    QAction *autoscale = menu->addAction(tr("Auto scale"));
    autoscale->setEnabled(info && !TraceManager::isSmithFormat(info->format) &&
                          info->format != TraceManager::FormatPolarChart);
    connect(autoscale, &QAction::triggered, this, [this, activeId]() {
        if (m_traceManager)
            m_traceManager->autoscaleTrace(activeId);
    });

    if (isLocalZoomed()) {
        QAction *cancel = menu->addAction(tr("Cancel zoom"));
        connect(cancel, &QAction::triggered, this, &RectangularDisplay::resetLocalZoom);
    }

    Graph::TabletGraphSettingsManager *pages = tabletGraphSettingsManager();
    QAction *trace = menu->addAction(tr("Trace"));
    // Offered before the pages are made; choosing it makes them.
    trace->setEnabled(pages && pages->hasPages());
    connect(trace, &QAction::triggered, this, [pages]() {
        if (pages && pages->tracePage())
            pages->showPage(pages->tracePage()); // hides the graph and marker pages
    });
    // The marker page has no other way in from the plot.
    QAction *marker = menu->addAction(tr("Marker"));
    marker->setEnabled(pages && pages->hasPages());
    connect(marker, &QAction::triggered, this, [pages]() {
        if (pages && pages->markerPage())
            pages->showPage(pages->markerPage());
    });

    QMenu *exportMenu = menu->addMenu(tr("Data export"));
    QAction *image = exportMenu->addAction(tr("Image"));
    connect(image, &QAction::triggered, this, [this]() { exportImage(); });
    QAction *snp = exportMenu->addAction(tr("S2P"));
    snp->setEnabled(m_snpExportAvailable);
    connect(snp, &QAction::triggered, this, &RectangularDisplay::exportSnPRequested);
    QAction *csv = exportMenu->addAction(tr("CSV"));
    connect(csv, &QAction::triggered, this, &RectangularDisplay::exportCsvRequested);

    // The key packs both numbers as trace * 100 + marker: 302 is marker 2 on trace 3. Below 1
    // nothing is selected.
    const int selectedTrace = m_selectedMarkerKey >= 1 ? m_selectedMarkerKey / 100 : -1;
    const int selectedMarker = m_selectedMarkerKey >= 1 ? m_selectedMarkerKey % 100 : -1;
    // Marker 1 gets no submenu, so it cannot be moved to another trace from here.
    if (m_traceManager && selectedTrace >= 1 && selectedMarker >= 2) {
        QMenu *move = menu->addMenu(tr("Marker trace"));
        for (int id : m_traceManager->traceIds()) {
            if (!m_traceManager->isTraceRenderVisible(id))
                continue;
            QAction *entry =
                move->addAction(tr("Trace %1 (%2)").arg(id).arg(m_traceManager->traceSParamName(id)));
            entry->setCheckable(true);
            entry->setChecked(id == selectedTrace);
            entry->setEnabled(id != selectedTrace);
            connect(entry, &QAction::triggered, this, [this, id]() { emit markerTraceChangeRequested(id); });
        }
        move->setEnabled(!move->actions().isEmpty());
    }
    return menu;
}

void RectangularDisplay::contextMenuEvent(QContextMenuEvent *event)
{
    if (!event)
        return;
    QMenu *menu = buildContextMenu(event->pos());
    // exec() returns only once the menu has closed, and a chosen entry fires before that, so the
    // deletion below cuts off no handler.
    menu->exec(event->globalPos());
    event->accept();
    delete menu;
}
