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

class TessoradFixture;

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
    // Points the worker, not yet started, at the server, with its device-open log in logFolder.
    void aimAt(const TessoradFixture &server, const QString &logFolder);
    // Shuts the worker down; true once it has said it finished, within waitMs.
    bool shutDown(int waitMs = 20000);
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
