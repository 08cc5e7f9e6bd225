#ifndef LUMETRA_FILES_ARCHIVEPLOTSADAPTER_H
#define LUMETRA_FILES_ARCHIVEPLOTSADAPTER_H

#include "files/archiveplots.h"

#include <QPointer>

class PlotContextManager;

namespace Graph {
class AbstractGraph;
class LayoutManager;
} // namespace Graph

// The window's plots and their layout as a project archive sees them.
class ArchivePlotsAdapter final : public IArchivePlots
{
public:
    ArchivePlotsAdapter(PlotContextManager *plots, Graph::LayoutManager *layout);

    bool isAvailable() const override;
    QString memorySourceName() const override;
    bool saveLimitTables(QHash<QString, QByteArray> *files, QString *error) const override;
    bool restoreLimitTables(const QHash<QString, QByteArray> &files) override;
    QJsonArray serializePlotStates() const override;
    bool restorePlotStates(const QJsonArray &plots) override;
    void refreshRequiredSParamMask() override;
    void clearTracesForNewSweep() override;
    void resetTracesForNewSweep() override;
    void forEachPlot(const std::function<void(TraceManager *, MarkerManager *)> &visit) override;
    ProjectLayoutState layoutState() const override;
    void applyLayoutState(const ProjectLayoutState &layout) override;
    bool layoutShowsPlots(const ProjectLayoutState &layout) const override;

    // The graph of that display name; a plot's name in any language of the language table (or its
    // untranslated name) finds that plot too, so a session saved in another language comes back.
    Graph::AbstractGraph *findGraphByDisplayName(const QString &name) const;

private:
    PlotContextManager *m_plots = nullptr;
    QPointer<Graph::LayoutManager> m_layout;
};

#endif
