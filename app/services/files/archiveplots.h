#ifndef LUMETRA_FILES_ARCHIVEPLOTS_H
#define LUMETRA_FILES_ARCHIVEPLOTS_H

#include "files/projectarchive.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QString>
#include <functional>

class MarkerManager;
class TraceManager;

// What a project archive needs of the window's plots and their layout. The window implements
// it over its plot contexts; the archive manager sees nothing else of the window.
class IArchivePlots
{
public:
    virtual ~IArchivePlots() = default;

    // False once the plots or their layout are gone: nothing is saved or restored then.
    virtual bool isAvailable() const = 0;

    // The file the first plot's memory trace came from; empty without one.
    virtual QString memorySourceName() const = 0;
    virtual bool saveLimitTables(QHash<QString, QByteArray> *files, QString *error) const = 0;
    virtual bool restoreLimitTables(const QHash<QString, QByteArray> &files) = 0;
    virtual QJsonArray serializePlotStates() const = 0;
    virtual bool restorePlotStates(const QJsonArray &plots) = 0;
    virtual void refreshRequiredSParamMask() = 0;
    virtual void clearTracesForNewSweep() = 0;
    virtual void resetTracesForNewSweep() = 0;
    // Every plot's trace and marker managers, in plot order.
    virtual void forEachPlot(const std::function<void(TraceManager *, MarkerManager *)> &visit) = 0;

    // The arrangement, the plot shown in each of the four areas, the selection, full screen.
    virtual ProjectLayoutState layoutState() const = 0;
    virtual void applyLayoutState(const ProjectLayoutState &layout) = 0;
    // False when applying layout would leave nothing on screen: none of the areas it shows names
    // a plot of this window.
    virtual bool layoutShowsPlots(const ProjectLayoutState &layout) const
    {
        Q_UNUSED(layout)
        return true;
    }
};

#endif
