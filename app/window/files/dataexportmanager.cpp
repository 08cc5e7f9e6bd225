/*
 * Runs exports and imports that each start from a slot and finish later in a callback of a shared
 * file dialog. A slot picks the plot, builds a suggested file name and opens the dialog; the
 * callback fetches the path, checks again what may have changed meanwhile, does the file work and
 * reports through notify. Imports land in the memory plot and end by switching on data-show mode,
 * which hides the live traces. The m_dataShow flag ties this mode to the import and to the
 * clearing of memory traces.
 */
#include "files/dataexportmanager.h"

#include "device/vnaasyncconfigurator.h"
#include "display/contexts/plotcontextmanager.h"
#include "display/rectangular/rectangulardisplay.h"
#include "files/dataexport.h"
#include "files/exportmetadata.h"
#include "markers/markerdisplaybinding.h"
#include "runtime/userfolders.h"
#include "runtime/vnapropertymanager.h"
#include "traces/tdrcsv.h"
#include "traces/tdrrecords.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QWidget>
#include <algorithm>
#include <controls/messagedialog.h>
#include <controls/notificationmessage.h>
#include <controls/savefiledlg.h>
#include <graph/layoutmanager.h>
#include <utils/numberformat.h>

namespace {

// Gives null when the manager's parent is not a widget; the message box then simply has no parent.
QWidget *dialogParent(QObject *object)
{
    return qobject_cast<QWidget *>(object);
}

} // namespace

DataExportManager::DataExportManager(PlotContextManager *plots, VnaPropertyManager *properties,
                                     Graph::LayoutManager *layout, VnaAsyncConfigurator *configurator,
                                     QObject *parent)
    : QObject(parent), m_plots(plots), m_properties(properties), m_layout(layout),
      m_configurator(configurator)
{
    // report() and the callbacks call notify without testing it, so a replacement must be
    // callable: invoking an empty std::function throws.
    notify = [](const QString &text) { Controls::NotificationMessage::instance()->showMessage(text, 4); };
    // The mode is taken from the signal's argument, so the answer does not depend on when the
    // property manager updates its getter.
    if (properties)
        connect(properties, &VnaPropertyManager::sweepSettingModeChanged, this, [this](int mode) {
            emit touchstoneS2PAvailabilityChanged(isTouchstoneS2PAvailableForMode(mode));
        });
}

DataExportManager::~DataExportManager() = default;

// The value is -1 when there is no property manager or it has been destroyed, which the QPointer
// turns into null.
int DataExportManager::sweepSettingMode() const
{
    return m_properties ? m_properties->sweepSettingMode() : -1;
}

bool DataExportManager::isTouchstoneS2PAvailable() const
{
    return isTouchstoneS2PAvailableForMode(sweepSettingMode());
}

// An empty result from mkdirs counts as failure; the wanted path is then returned anyway, so the
// dialogs still receive a starting folder.
QString DataExportManager::folder() const
{
    const QString wanted =
        m_dataFolder.isEmpty() ? UserFolders::folder(UserFolders::Kind::Data) : m_dataFolder;
    const QString made = Utils::mkdirs(wanted);
    return made.isEmpty() ? wanted : made;
}

// The plot in the selected layout area wins. If that area holds another kind of widget, or a
// display without a context, the plot at index 0 is used. Callers must test for null, which is the
// result without a plot manager or layout.
RectPlotContext *DataExportManager::targetPlot() const
{
    if (!m_plots || !m_layout)
        return nullptr;
    if (auto *display = qobject_cast<RectangularDisplay *>(m_layout->widget(m_layout->selectedAreaIndex())))
        if (RectPlotContext *context = m_plots->contextForDisplay(display))
            return context;
    return m_plots->context(0);
}

// The error text matters for failures alone, and an empty one becomes "unknown error". Both values
// go into one arg() call, which substitutes in a single pass, so a file name containing "%2" is
// not expanded again.
void DataExportManager::report(bool ok, const QString &path, const QString &error)
{
    const QString name = QFileInfo(path).fileName();
    if (ok)
        notify(tr("Saved %1 in %2").arg(name, QDir::toNativeSeparators(QFileInfo(path).absolutePath())));
    else
        notify(tr("Unable to save %1: %2").arg(name, error.isEmpty() ? tr("unknown error") : error));
}

void DataExportManager::exportActiveTraceCSV()
{
    RectPlotContext *plot = targetPlot();
    if (!plot || !plot->traceManager)
        return;
    TraceManager *manager = plot->traceManager;
    const int id = manager->activeTraceId();
    if (id < 1)
        return;
    // m_plots needs no test here, because targetPlot() returns null when it is missing.
    const bool memoryPlot = plot == m_plots->memoryContext();
    QPointer<TraceManager> guard(manager);
    if (manager->isTdrEnabled(id)) {
        const TdrResult *result = manager->tdrResult(id);
        if (!result)
            return;
        // The TDR document is built before the dialog opens. The callback owns a copy of the bytes
        // and needs neither the trace nor its manager, so the file holds the result as it was when
        // the export was requested.
        const QByteArray document = buildTdrCsv(*result);
        const QString name = defaultTdrCsvFileName(id, *result);
        Controls::SaveFileDlg::instance()->show(
            tr("Save TDR CSV"), name, QStringLiteral("csv"), folder(),
            [this, document] {
                const QString path = Controls::SaveFileDlg::instance()->getFilePath();
                if (path.isEmpty())
                    return;
                QString error;
                if (!writeTdrCsvFile(path, document, &error)) {
                    QMessageBox::warning(dialogParent(parent()), QStringLiteral("TDR"), error,
                                         QMessageBox::Ok);
                    return;
                }
                report(true, path, QString());
            },
            true);
        return;
    }
    // For the memory plot the config stays default-constructed: its traces come from files, so the
    // settings applied to the device do not describe them.
    VnaAsyncConfigurator::AppliedConfig config;
    if (!memoryPlot && m_configurator)
        config = m_configurator->appliedConfig();
    const QString tag = exportFileTag(manager, id, config, QDateTime::currentDateTime());
    const QString name = defaultTraceCsvFileName(id, tag, manager->traceSParamName(id));
    // Unlike the TDR branch, the samples are read when the user confirms. The trace manager may be
    // gone by then, hence the guard; the id stays that of the trace that was active when the
    // dialog opened.
    Controls::SaveFileDlg::instance()->show(
        tr("Save .csv trace data"), name, QStringLiteral("csv"), folder(),
        [this, guard, id] {
            const QString path = Controls::SaveFileDlg::instance()->getFilePath();
            if (path.isEmpty() || !guard)
                return;
            QString error;
            const bool ok = guard->exportTraceCsv(id, path, exportSweepTypeText(sweepSettingMode()), &error);
            report(ok, path, error);
        },
        true);
}

// Works on the plot at index 0 whatever area is selected. The callback looks the plot up again
// instead of keeping a pointer across the time the dialog is open.
void DataExportManager::exportAllSParamsCSV()
{
    RectPlotContext *plotA = m_plots ? m_plots->context(0) : nullptr;
    VnaAsyncConfigurator::AppliedConfig config;
    if (m_configurator)
        config = m_configurator->appliedConfig();
    const TraceManager *manager = plotA ? plotA->traceManager : nullptr;
    const QString tag =
        exportFileTag(manager, exportNameTraceId(manager), config, QDateTime::currentDateTime());
    Controls::SaveFileDlg::instance()->show(
        tr("Save .csv S params file"), defaultSParamsCsvFileName(tag), QStringLiteral("csv"), folder(),
        [this] {
            const QString path = Controls::SaveFileDlg::instance()->getFilePath();
            RectPlotContext *a = m_plots ? m_plots->context(0) : nullptr;
            if (path.isEmpty() || !a || !a->traceManager)
                return;
            QString error;
            const bool ok = exportAllSParamsCsvFile(*a->traceManager, path,
                                                    exportSweepTypeText(sweepSettingMode()), &error);
            report(ok, path, error);
        },
        true);
}

void DataExportManager::exportTouchstoneS2P()
{
    if (!isTouchstoneS2PAvailable())
        return;
    RectPlotContext *plot = targetPlot();
    VnaAsyncConfigurator::AppliedConfig config;
    // With neither a plot manager nor a plot both sides are null and compare equal, so the config
    // stays at its defaults, as it does for the memory plot.
    if (m_configurator && plot != (m_plots ? m_plots->memoryContext() : nullptr))
        config = m_configurator->appliedConfig();
    const TraceManager *manager = plot ? plot->traceManager : nullptr;
    const QString tag =
        exportFileTag(manager, exportNameTraceId(manager), config, QDateTime::currentDateTime());
    Controls::SaveFileDlg::instance()->show(
        tr("Save .s2p file"), defaultTouchstoneFileName(tag), QStringLiteral("s2p"), folder(),
        [this] {
            const QString path = Controls::SaveFileDlg::instance()->getFilePath();
            // The target is resolved afresh, so no context pointer has to survive while the dialog
            // is open.
            RectPlotContext *target = targetPlot();
            if (path.isEmpty() || !target || !target->traceManager)
                return;
            QString error;
            QStringList notMeasured;
            const bool ok = exportTouchstoneFile(*target->traceManager, path,
                                                 buildTouchstoneExportMetadata(m_configurator.data()), &error,
                                                 &notMeasured);
            // The file stays a whole two-port file; the user learns which columns are only zeros.
            if (ok && !notMeasured.isEmpty())
                notify(tr("Saved %1. Not measured, written as zero: %2")
                           .arg(QFileInfo(path).fileName(), notMeasured.join(QStringLiteral(", "))));
            else
                report(ok, path, error);
        },
        true);
}

void DataExportManager::importData(const QString &fileType)
{
    RectPlotContext *memory = m_plots ? m_plots->memoryContext() : nullptr;
    // The connection is made on the first import that finds the memory plot. The flag prevents a
    // second one, which would run onMemoryTracesCleared twice for one signal.
    if (!m_memoryHooked && memory && memory->traceManager) {
        connect(memory->traceManager, &TraceManager::memTracesCleared, this,
                &DataExportManager::onMemoryTracesCleared);
        m_memoryHooked = true;
    }
    Controls::OpenFileDlg::instance()->show(
        0, folder(), fileType,
        [this, fileType] {
            const QString path = Controls::OpenFileDlg::instance()->selectedPath();
            RectPlotContext *memoryPlot = m_plots ? m_plots->memoryContext() : nullptr;
            if (path.isEmpty() || !memoryPlot || !memoryPlot->traceManager)
                return;
            // The sweep type of the present mode is passed while a device is connected, otherwise
            // -1.
            const int expected = m_configurator && m_configurator->isConnected()
                                     ? expectedTraceSweepType(sweepSettingMode())
                                     : -1;
            const DataImportResult result =
                importDataFile(*memoryPlot->traceManager, path, fileType, expected);
            if (result.refusedTdrCsv) {
                QMessageBox::warning(dialogParent(parent()), QStringLiteral("TDR"),
                                     tr("TDR CSV import is not supported"), QMessageBox::Ok);
                return;
            }
            const QString name = QFileInfo(path).fileName();
            // An empty id list means nothing was imported. A sweep mismatch gets its own message,
            // since the file itself may be readable; other failures show the importer's error or
            // "no trace found".
            if (result.traceIds.isEmpty()) {
                if (result.discardedSweepMismatch)
                    notify(tr("%1 does not match the current sweep type and was not imported.").arg(name));
                else
                    notify(tr("Unable to import %1: %2")
                               .arg(name, result.error.isEmpty() ? tr("no trace found") : result.error));
                return;
            }
            for (int id : result.traceIds)
                addAvailableMarkers(memoryPlot->markerManager, memoryPlot->traceManager, id, 10);
            notify(tr("Imported %1").arg(name));
            emit importedDataAvailable(true);
            setDataShowEnabled(true);
        },
        std::function<void()>(), true);
}

// Data-show mode is left before the data are reported as gone, so a listener sees the mode end
// first.
void DataExportManager::onMemoryTracesCleared()
{
    if (m_plots && m_layout && m_dataShow) {
        m_dataShow = false;
        emit dataShowChanged(false);
    }
    emit importedDataAvailable(false);
}

// Switching on needs at least one memory trace; without one the call returns and the flag stays
// false. Switching off changes the flag and emits the signal but leaves the enabled state of the
// traces alone. Repeating the current state does nothing, so dataShowChanged marks real changes.
void DataExportManager::setDataShowEnabled(bool enabled)
{
    if (!m_plots || !m_layout || enabled == m_dataShow)
        return;
    if (!enabled) {
        m_dataShow = false;
        emit dataShowChanged(false);
        return;
    }
    RectPlotContext *memory = m_plots->memoryContext();
    TraceManager *manager = memory ? memory->traceManager : nullptr;
    if (!manager)
        return;
    QVector<int> memoryIds = manager->memoryTraceIds();
    if (memoryIds.isEmpty())
        return;
    m_dataShow = true;
    for (int id : manager->liveTraceIds())
        manager->setTraceEnabled(id, false);
    for (int id : memoryIds)
        manager->setTraceEnabled(id, true);
    // Sorting makes the lowest id the selected trace: ids 7, 5, 6 select 5, whatever order the
    // manager lists them in.
    std::sort(memoryIds.begin(), memoryIds.end());
    manager->clearActiveTrace();
    manager->selectTrace(memoryIds.first());
    emit dataShowChanged(true);
}
