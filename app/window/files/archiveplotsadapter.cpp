/*
 * Gives project archive code one interface to the plots and the window layout. Plot data and limit
 * tables are passed straight to the plot manager, with a false or empty result when there is none.
 * Layout state is converted here: areas are stored by the display name of their graph, and
 * findGraphByDisplayName turns names back into graphs both for restoring a layout and for judging
 * whether it would show anything.
 */
#include "files/archiveplotsadapter.h"

#include "display/contexts/plotcontextmanager.h"
#include "display/rectangular/rectangulardisplay.h"
#include "traces/tracemanager.h"

#include <graph/abstractgraph.h>
#include <graph/layoutmanager.h>
#include <utils/translator.h>

ArchivePlotsAdapter::ArchivePlotsAdapter(PlotContextManager *plots, Graph::LayoutManager *layout)
    : m_plots(plots), m_layout(layout)
{
}

bool ArchivePlotsAdapter::isAvailable() const
{
    // The layout pointer clears itself when the layout manager is destroyed, but m_plots is a
    // plain pointer, so the plot manager must outlive the use of this adapter.
    return m_plots && m_layout;
}

QString ArchivePlotsAdapter::memorySourceName() const
{
    // Only the first plot is asked; its name stands for the whole project.
    RectPlotContext *plot = m_plots ? m_plots->context(0) : nullptr;
    return plot && plot->traceManager ? plot->traceManager->memorySourceName() : QString();
}

bool ArchivePlotsAdapter::saveLimitTables(QHash<QString, QByteArray> *files, QString *error) const
{
    return m_plots && m_plots->saveLimitTables(files, error);
}

bool ArchivePlotsAdapter::restoreLimitTables(const QHash<QString, QByteArray> &files)
{
    return m_plots && m_plots->restoreLimitTables(files);
}

QJsonArray ArchivePlotsAdapter::serializePlotStates() const
{
    return m_plots ? m_plots->serializePlotStates() : QJsonArray();
}

bool ArchivePlotsAdapter::restorePlotStates(const QJsonArray &plots)
{
    return m_plots && m_plots->restorePlotStates(plots);
}

void ArchivePlotsAdapter::refreshRequiredSParamMask()
{
    if (m_plots)
        m_plots->refreshRequiredSParamMask();
}

void ArchivePlotsAdapter::clearTracesForNewSweep()
{
    if (m_plots)
        m_plots->clearTracesForNewSweep();
}

void ArchivePlotsAdapter::resetTracesForNewSweep()
{
    if (m_plots)
        m_plots->resetTracesForNewSweep();
}

void ArchivePlotsAdapter::forEachPlot(const std::function<void(TraceManager *, MarkerManager *)> &visit)
{
    if (m_plots)
        m_plots->forEachContext(
            [&](RectPlotContext &context) { visit(context.traceManager, context.markerManager); });
}

ProjectLayoutState ArchivePlotsAdapter::layoutState() const
{
    ProjectLayoutState layout;
    if (!m_layout)
        return layout;
    layout.layoutType = int(m_layout->layoutType());
    layout.selectedAreaIndex = m_layout->selectedAreaIndex();
    layout.fullScreen = m_layout->isFullScreen();
    for (int i = 0; i < 4; ++i) {
        Graph::AbstractGraph *graph = m_layout->widget(i);
        // An area without a graph is stored as an empty name, so the position of the others is
        // kept.
        layout.areaNames[i] = graph ? graph->displayName() : QString();
    }
    return layout;
}

void ArchivePlotsAdapter::applyLayoutState(const ProjectLayoutState &layout)
{
    if (!m_layout)
        return;
    m_layout->setLayoutType(layout.layoutType);
    for (int i = 0; i < 4; ++i)
        m_layout->setWidget(i, findGraphByDisplayName(layout.areaNames.at(i)));
    m_layout->setSelectedAreaIndex(layout.selectedAreaIndex);
    // Full screen is reached through a switch, so it is thrown only when the wanted state differs
    // from the present one.
    if (layout.fullScreen != m_layout->isFullScreen())
        m_layout->switchFullScreen();
}

bool ArchivePlotsAdapter::layoutShowsPlots(const ProjectLayoutState &layout) const
{
    // The layout type serves as the number of visible areas, held to 1 to 4: a stored 0 counts as
    // 1 and a 7 as 4.
    const int areas = qBound(1, layout.layoutType, 4);
    // In full screen only the selected area counts. A selection outside the visible areas, such as
    // -1, falls back to looking through them all.
    if (layout.fullScreen && layout.selectedAreaIndex >= 0 && layout.selectedAreaIndex < areas)
        return findGraphByDisplayName(layout.areaNames.value(layout.selectedAreaIndex)) != nullptr;
    for (int i = 0; i < areas; ++i)
        if (findGraphByDisplayName(layout.areaNames.value(i)))
            return true;
    return false;
}

Graph::AbstractGraph *ArchivePlotsAdapter::findGraphByDisplayName(const QString &name) const
{
    if (!m_layout)
        return nullptr;
    for (Graph::AbstractGraph *graph : m_layout->allWidget())
        if (graph && graph->displayName() == name)
            return graph;
    // Display names are translated: the archive holds them in the language it was saved in.
    if (name.isEmpty() || !m_plots)
        return nullptr;
    for (int i = 0; i < PlotContextManager::PlotCount; ++i) {
        const QString key = PlotContextManager::descriptor(i).title;
        if (name != key && !Utils::Translator::instance()->translations(key).contains(name))
            continue;
        RectPlotContext *plot = m_plots->context(i);
        // The first plot whose title matches decides the result, even when it has no context and
        // the answer is null.
        return plot ? plot->display : nullptr;
    }
    return nullptr;
}
