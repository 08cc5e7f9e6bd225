/*
 * Runs a preset from the request to the view reset, and saves and loads setup archives for the
 * user and for remote clients. beginPreset opens a preset, the configurator carries it out, and
 * finishPreset or cancelPreset closes it; one flag spans that time and turns a second request
 * away. Remote names pass through saveSetup or loadSetup, which confine them to the setups folder,
 * and then join the user's own path in saveSetupFile or loadSetupFile. The free functions at the
 * end act on the plots around a preset and accept null for what they are given.
 */
#include "mainwindow/sessionuicoordinator.h"

#include "device/vnaasyncconfigurator.h"
#include "display/contexts/plotcontextmanager.h"
#include "display/rectangular/rectangulardisplay.h"
#include "files/projectarchivemanager.h"
#include "mainwindow/sessionstatecontroller.h"
#include "traces/tracemanager.h"

#include <QDir>
#include <QFileInfo>
#include <QtDebug>
#include <graph/abstractgraph.h>
#include <graph/graphrightpanel.h>
#include <graph/layoutmanager.h>

SessionUiCoordinator::SessionUiCoordinator(VnaAsyncConfigurator *configurator, ProjectArchiveManager *archive,
                                           SessionStateController *state, QObject *parent)
    : QObject(parent), m_configurator(configurator), m_archive(archive), m_state(state)
{
    // Every hook gets a callable default because they are invoked without a test, and calling an
    // empty std::function throws std::bad_function_call.
    closing = [] { return false; };
    switchState = [] { return 0; };
    prepareForPreset = [] {};
    resetViewAfterPreset = [] {};
    notify = [](const QString &) {};
    if (configurator)
        connect(configurator, &VnaAsyncConfigurator::presetOperationFinished, this,
                &SessionUiCoordinator::onPresetOperationFinished);
}

SessionUiCoordinator::~SessionUiCoordinator() = default;

bool SessionUiCoordinator::blocked() const
{
    // Any switch state other than 0 blocks, so presets, saves and loads all wait until a device
    // switch is over.
    return closing() || switchState() != 0;
}

bool SessionUiCoordinator::beginPreset()
{
    if (blocked() || (m_configurator && m_configurator->isCalibrationBusy()))
        return false;
    if (m_presetInProgress) {
        qWarning().noquote() << "[Preset] Preset is already in progress; repeated request ignored.";
        return false;
    }
    // Set before the hook runs, so that a request arriving from inside prepareForPreset is already
    // refused.
    m_presetInProgress = true;
    prepareForPreset();
    if (m_configurator && m_configurator->isConnected())
        m_configurator->stopPolling();
    return true;
}

void SessionUiCoordinator::finishPreset(bool success)
{
    // A finish without an open preset is dropped: one that comes twice, or after cancelPreset,
    // does not reset the view again.
    if (!m_presetInProgress)
        return;
    m_presetInProgress = false;
    if (!success) {
        qWarning().noquote() << "[Preset] Device preset did not complete successfully.";
        notify(tr("The instrument preset failed."));
    }
    // The view is reset after a failed preset too; success only decides whether the user gets a
    // message.
    resetViewAfterPreset();
}

void SessionUiCoordinator::cancelPreset()
{
    // Unlike finishPreset, this leaves the view alone and tells the user nothing, as no preset
    // ran.
    m_presetInProgress = false;
}

void SessionUiCoordinator::preset()
{
    if (!beginPreset())
        return;
    // With no instrument there is no worker to wait for, so the preset ends at once as a success
    // and amounts to the view reset.
    if (!m_configurator || !m_configurator->isConnected()) {
        finishPreset(true);
        return;
    }
    // The future only tells whether the task was accepted. The end of the preset is reported by
    // presetOperationFinished, not by waiting here, which would hold up the GUI thread.
    const std::future<void> job = m_configurator->preset();
    if (!job.valid()) {
        cancelPreset();
        qWarning().noquote() << "[Preset] preset task is in-flight, ignored.";
    }
}

void SessionUiCoordinator::onPresetOperationFinished(bool success)
{
    finishPreset(success);
}

bool SessionUiCoordinator::resolveRemoteSetupPath(const QString &name, const QString &folder, QString *path,
                                                  QString *error)
{
    // Gives the reason if the caller asked for one and returns false, so each check can end in a
    // single return. *path is written only when all checks have passed.
    auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return refuse(tr("The setup name is empty."));
    // Both kinds of slash are refused on every platform, and the colon with them, which also
    // covers drive forms such as "C:a.vnaz" that are not absolute paths.
    if (QDir::isAbsolutePath(trimmed) || trimmed.contains(QLatin1Char('/')) ||
        trimmed.contains(QLatin1Char('\\')) || trimmed.contains(QLatin1Char(':')))
        return refuse(tr("A setup is given by its file name only."));
    if (trimmed.contains(QLatin1String("..")))
        return refuse(tr("The setup name must not contain \"..\"."));
    for (const QChar c : trimmed)
        if (c.category() == QChar::Other_Control)
            return refuse(tr("The setup name contains a control character."));
    // The suffix alone is 5 characters, so a bare ".vnaz" is refused while "a.vnaz", with 6,
    // passes. Case does not matter: "A.VNAZ" passes as well.
    if (!trimmed.endsWith(QLatin1String(".vnaz"), Qt::CaseInsensitive) || trimmed.size() <= 5)
        return refuse(tr("The setup name must end with \".vnaz\"."));
    // Both sides are made absolute and cleaned before the comparison, since the folder may be
    // relative and contain "..", as the default one does. The target must then lie directly in the
    // root, whatever the checks above let through.
    const QString root = QDir::cleanPath(QDir(folder).absolutePath());
    const QString target = QDir::cleanPath(root + QLatin1Char('/') + trimmed);
    if (QFileInfo(target).absolutePath() != root)
        return refuse(tr("A setup is given by its file name only."));
    if (path)
        *path = target;
    return true;
}

bool SessionUiCoordinator::saveSetup(const QString &path)
{
    QString resolved;
    QString error;
    if (!resolveRemoteSetupPath(path, m_setupsFolder, &resolved, &error)) {
        qWarning().noquote() << "[SCPI_FORWARD] setup save refused:" << error;
        return false;
    }
    // A link planted in the folder would have the save replace whatever it points at.
    if (QFileInfo(resolved).isSymLink()) {
        qWarning().noquote() << "[SCPI_FORWARD] setup save refused:" << tr("The setup name is a link.");
        return false;
    }
    // The folder is created only once the name has been accepted; mkpath also succeeds when it
    // already exists.
    if (!QDir().mkpath(m_setupsFolder))
        return false;
    // The check above answers a link that is already there; one planted while the archive is
    // built is replaced by the setup, never written through.
    return saveSetupFile(resolved, TargetLink::Replace);
}

bool SessionUiCoordinator::loadSetup(const QString &path)
{
    QString resolved;
    QString error;
    if (!resolveRemoteSetupPath(path, m_setupsFolder, &resolved, &error)) {
        qWarning().noquote() << "[SCPI_FORWARD] setup load refused:" << error;
        return false;
    }
    return loadSetupFile(resolved);
}

namespace {
// A path handed over by the forwarding controller: its name when it lies in the setups folder.
bool remoteNameOf(const QString &path, const QString &folder, QString *name)
{
    // A path without a slash is taken as a bare name and skips the folder comparison. Either way
    // just the file name goes on, and resolveRemoteSetupPath checks it again.
    const QFileInfo info(path);
    if (path.contains(QLatin1Char('/')) &&
        QDir::cleanPath(info.absolutePath()) != QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
        return false;
    *name = info.fileName();
    return true;
}
} // namespace

bool SessionUiCoordinator::exportProjectArchive(const QString &path)
{
    QString name;
    if (!remoteNameOf(path, m_setupsFolder, &name)) {
        qWarning().noquote() << "[SCPI_FORWARD] setup save refused: outside the setups folder";
        return false;
    }
    return saveSetup(name);
}

bool SessionUiCoordinator::openProjectArchive(const QString &path)
{
    QString name;
    if (!remoteNameOf(path, m_setupsFolder, &name)) {
        qWarning().noquote() << "[SCPI_FORWARD] setup load refused: outside the setups folder";
        return false;
    }
    return loadSetup(name);
}

bool SessionUiCoordinator::saveSetupFile(const QString &path, TargetLink link)
{
    if (blocked() || !m_archive || path.trimmed().isEmpty())
        return false;
    // Read once, so that the export and the message below go by the same answer even if the
    // connection drops while the archive is written.
    const bool connected = m_configurator && m_configurator->isConnected();
    const bool ok = m_archive->exportArchive(path, connected, link);
    // A calibration that could not be captured does not fail the save: the user is told, and the
    // result stays true.
    if (ok && connected && !m_archive->lastCalibrationCaptureError().isEmpty())
        notify(tr("The setup was saved without the calibration: %1")
                   .arg(m_archive->lastCalibrationCaptureError()));
    return ok;
}

bool SessionUiCoordinator::loadSetupFile(const QString &path)
{
    if (blocked() || !m_archive || path.trimmed().isEmpty())
        return false;
    if (m_configurator && m_configurator->isCalibrationBusy())
        return false;
    if (!m_archive->loadArchive(path))
        return false;
    // Reached only after a successful load, so a setup that fails to load never becomes the source
    // of the session state.
    if (m_state)
        m_state->scheduleStateSave(false, path);
    return true;
}

void switchTransformsOffForPreset(PlotContextManager *plots)
{
    if (!plots)
        return;
    // A plot slot may have no context or no trace manager yet; such slots are skipped.
    for (int i = 0; i < PlotContextManager::PlotCount; ++i)
        if (plots->context(i) && plots->context(i)->traceManager)
            plots->context(i)->traceManager->switchTdrOff();
}

void resetPlotsAfterPreset(PlotContextManager *plots, Graph::LayoutManager *layout,
                           Graph::GraphRightPanel *tools)
{
    if (layout)
        for (Graph::AbstractGraph *graph : layout->allWidget())
            graph->setLocalZoomEnabled(false);
    if (tools)
        tools->setLocalZoomEnabled(false);
    if (plots)
        plots->setTouchGesturesEnabled(true);
    if (tools)
        tools->setTouchGesturesEnabled(true);
    // A negative index means that no area is selected; the tools then keep the graph they had.
    if (layout && tools && layout->selectedAreaIndex() >= 0)
        tools->setGraph(layout->widget(layout->selectedAreaIndex()));
    if (plots)
        plots->reloadPlotSettings();
    if (layout) {
        // The layout is chosen before its areas are filled. An area without a context is given
        // null, which also takes out a widget left there from before.
        layout->setLayoutType(4);
        for (int i = 0; i < PlotContextManager::PlotCount; ++i)
            layout->setWidget(i, plots && plots->context(i) ? plots->context(i)->display : nullptr);
    }
    // Comes last, after the plot settings have been reloaded and the displays put in place.
    if (plots)
        plots->refreshRequiredSParamMask();
}
