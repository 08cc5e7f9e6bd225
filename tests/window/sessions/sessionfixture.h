#ifndef LUMETRA_TESTS_SESSIONFIXTURE_H
#define LUMETRA_TESTS_SESSIONFIXTURE_H

#include "device/vnaasyncconfigurator.h"
#include "display/contexts/plotcontextmanager.h"
#include "files/archiveplotsadapter.h"
#include "files/projectarchivemanager.h"

#include <QObject>
#include <QString>
#include <QWidget>
#include <graph/layoutmanager.h>
#include <memory>

// One program's worth of session collaborators without a window: the four plots in a layout,
// a device worker that is not started, and the archive manager over them.
struct SessionFixture
{
    QWidget host;
    PlotContextManager plots;
    Graph::LayoutManager layout;
    VnaAsyncConfigurator configurator{false};
    std::unique_ptr<ArchivePlotsAdapter> archivePlots;
    std::unique_ptr<ProjectArchiveManager> archive;

    SessionFixture();
    // Sweep, traces with data, markers, a limit table and a memory trace imported from s2pPath.
    void populate(const QString &s2pPath, quint32 points = 201);
    void setPoints(quint32 points);
};

// Writes a small two-port Touchstone file.
bool writeSampleTouchstone(const QString &path);
// Runs `unzip -t`; true when it accepts the archive. Skips (returns true) without unzip.
bool unzipAccepts(const QString &path, QString *output = nullptr);

QObject *makeSessionArchiveTest();
QObject *makeSessionStateTest();
QObject *makeSessionCoordinatorTest();
QObject *makeDeviceInfoTest();
QObject *makeDataPageTest();
QObject *makeLimitDialogTest();
QObject *makeWindowSessionTest();
int runSaveLoop(const QString &path, int count);

#endif
