/*
 * Builds plots, layout, device worker and project archive for session tests and fills them with
 * sample data. The constructor creates the plot contexts first, since the layout takes their
 * displays and the archive adapter takes both. populate() sets the sweep through setPoints() and
 * then decorates the live traces it finds. aimAt() belongs before the worker's start and
 * shutDown() at its end. Two free functions write a sample Touchstone file and check an archive
 * with unzip.
 */
#include "sessionfixture.h"

#include "device/vnaasyncconfigurator.h"
#include "display/rectangular/rectangulardisplay.h"
#include "files/dataexport.h"
#include "files/limittable.h"
#include "markers/markerdisplaybinding.h"
#include "markers/markermanager.h"
#include "tessoradfixture.h"
#include "tracetestsupport.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <complex>

SessionFixture::SessionFixture()
{
    plots.createContexts(&configurator, &host, &host);
    for (int i = 0; i < PlotContextManager::PlotCount; ++i)
        layout.addWidget(plots.context(i)->display);
    // The displays are assigned once more after the layout type is chosen, so that plot i ends up
    // in area i.
    layout.setLayoutType(4);
    for (int i = 0; i < PlotContextManager::PlotCount; ++i)
        layout.setWidget(i, plots.context(i)->display);
    plots.setLayoutManager(&layout);
    archivePlots = std::make_unique<ArchivePlotsAdapter>(&plots, &layout);
    archive = std::make_unique<ProjectArchiveManager>(archivePlots.get(), &configurator);
}

void SessionFixture::aimAt(const TessoradFixture &server, const QString &logFolder)
{
    configurator.setServerEndpoint(server.host(), server.port());
    configurator.setDeviceOpenLogFolder(logFolder);
}

bool SessionFixture::shutDown(int waitMs)
{
    // The spy must exist before shutdown() is called, or a finish signal sent early would be
    // missed and the wait would run into its timeout.
    QSignalSpy finished(&configurator, &VnaAsyncConfigurator::shutdownFinished);
    configurator.shutdown();
    return QTest::qWaitFor([&finished] { return !finished.isEmpty(); }, waitMs);
}

void SessionFixture::setPoints(quint32 points)
{
    VnaAsyncConfigurator::FreqSweepProfile profile;
    profile.startFreq = 100e6;
    profile.stopFreq = 3e9;
    profile.points = points;
    profile.ifbw = 1e3;
    profile.powerLevel = -5.0;
    configurator.setFrequencySweep(profile, 0, VnaAsyncConfigurator::FrequencyEdit::Stop);
}

void SessionFixture::populate(const QString &s2pPath, quint32 points)
{
    setPoints(points);
    RectPlotContext *a = plots.context(0);
    RectPlotContext *b = plots.context(1);
    const QVector<int> liveA = a->traceManager->liveTraceIds();
    const QVector<int> liveB = b->traceManager->liveTraceIds();
    // Each addition depends on the live traces present; a plot without them is left as it is
    // instead of failing.
    if (!liveA.isEmpty()) {
        addAvailableMarkers(a->markerManager, a->traceManager, liveA.first(), 2);
        a->display->setLimitRows(liveA.first(), {LimitTableRow{QStringLiteral("MAX"), QStringLiteral("1GHz"),
                                                               QStringLiteral("2GHz"), QStringLiteral("-3dB"),
                                                               QStringLiteral("-3dB")}});
    }
    if (liveB.size() > 1)
        b->traceManager->setTraceDisplayFormat(liveB.at(1), TraceManager::FormatPhaseDeg);
    if (!s2pPath.isEmpty())
        a->traceManager->importTouchstone(s2pPath, false);
    layout.setSelectedAreaIndex(2);
}

bool writeSampleTouchstone(const QString &path)
{
    using namespace TraceTest;
    TraceManager source;
    addLive(source, SParam::S11);
    const int s21 = addLive(source, SParam::S21);
    // Twenty steps of 145 MHz give 21 points from 100 MHz to 3 GHz, the range setPoints() uses
    // too.
    const QVector<double> x = grid(100e6, (3e9 - 100e6) / 20, 21);
    const Sample sample = [](int i, double) { return std::complex<double>(0.5 - 0.01 * i, 0.1); };
    feed(source, SParam::S11, x, sample);
    feed(source, SParam::S21, x, sample);
    source.selectTrace(s21);
    return exportTouchstoneFile(source, path, TouchstoneExportMetadata());
}

bool unzipAccepts(const QString &path, QString *output)
{
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (unzip.isEmpty())
        return true;
    QProcess process;
    process.start(unzip, {QStringLiteral("-t"), path});
    // False if unzip could not start or ran over a minute; in the latter case the QProcess
    // destructor kills it.
    if (!process.waitForFinished(60000))
        return false;
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
    // An exit code means something only after a normal exit, so a crash is ruled out first.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
