/*
 * Puts a scene preset on the plots' live traces and can return to the state before the first
 * scene. applyScenePreset builds a plan, has it confirmed, saves a restore point and sets up plot
 * by plot; a failure puts the plots back, while success goes on to layout and sweep in
 * finishScene. restoreSceneConfiguration takes the reverse way with its own rollback. Plots are
 * reached through m_host and the instrument through m_configurator. Traces must be set before the
 * sweep is sent, because the S-parameters to measure are derived from them.
 */
#include "scenes/sceneapplication.h"

#include "controls/messagedialog.h"
#include "controls/notificationmessage.h"
#include "markers/markermanager.h"
#include "scenes/scenepanel.h"
#include "traces/tracemanager.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <algorithm>
#include <memory>

namespace {

QString trWindow(const char *text)
{
    return QCoreApplication::translate("MainWindow", text);
}

} // namespace

ScenePlotHost::~ScenePlotHost() = default;

TraceModelPlotHost::TraceModelPlotHost(QList<TraceManager *> traces, QList<MarkerManager *> markers)
{
    // The lists are always filled to four entries, with null for a missing manager, so an index
    // stays a plot number; users of an entry check it for null.
    for (int i = 0; i < 4; ++i) {
        m_traces.append(i < traces.size() ? traces.at(i) : nullptr);
        m_markers.append(i < markers.size() ? markers.at(i) : nullptr);
    }
}

TraceManager *TraceModelPlotHost::traceManager(int plot) const
{
    return plot >= 0 && plot < m_traces.size() ? m_traces.at(plot).data() : nullptr;
}

MarkerManager *TraceModelPlotHost::markerManager(int plot) const
{
    return plot >= 0 && plot < m_markers.size() ? m_markers.at(plot).data() : nullptr;
}

QJsonArray TraceModelPlotHost::serializePlotStates() const
{
    QJsonArray plots;
    for (const auto &tm : m_traces) {
        QJsonObject plot;
        // A plot without a manager still adds an empty object, since restorePlotStates matches
        // plots by position and demands the same count.
        if (tm)
            plot.insert(QStringLiteral("traces"), tm->serializeTraces());
        plots.append(plot);
    }
    return plots;
}

bool TraceModelPlotHost::restorePlotStates(const QJsonArray &plots)
{
    // A wrong count is refused before any plot is touched. A plot without saved traces is left
    // alone and is no error. The first failure ends the loop with earlier plots already changed,
    // so callers that need all or nothing have to roll back.
    bool ok = plots.size() == m_traces.size();
    for (int i = 0; ok && i < m_traces.size(); ++i) {
        const QJsonObject traces = plots.at(i).toObject().value(QStringLiteral("traces")).toObject();
        if (m_traces.at(i) && !traces.isEmpty())
            ok = m_traces.at(i)->deserializeTraces(traces) && ok;
    }
    return ok;
}

bool TraceModelPlotHost::saveLimitTables(QMap<QString, QByteArray> &tables, QString *) const
{
    // This host only keeps the tables in memory, so saving cannot fail and the error text stays
    // untouched.
    tables = m_limitTables;
    return true;
}

bool TraceModelPlotHost::restoreLimitTables(const QMap<QString, QByteArray> &tables)
{
    m_limitTables = tables;
    return true;
}

quint8 TraceModelPlotHost::computeRequiredSParamMask() const
{
    quint8 mask = 0;
    for (const auto &tm : m_traces) {
        if (!tm)
            continue;
        // Only live, enabled traces count, and their bits are combined: traces with the bits 1 and
        // 4 give the mask 5. If none is enabled, all S-parameters are requested, so the mask is
        // not empty.
        for (int id : tm->liveTraceIds()) {
            if (tm->isTraceEnabled(id))
                mask |= quint8(tm->traceSParam(id));
        }
    }
    return mask ? mask : VnaAsyncConfigurator::AllSParamsMask;
}

SceneApplication::SceneApplication(VnaAsyncConfigurator *configurator, ScenePlotHost *host,
                                   QWidget *dialogParent, QObject *parent)
    : QObject(parent), m_configurator(configurator), m_host(host), m_dialogParent(dialogParent)
{
    // A null configurator is allowed: the object then stays idle, because canRun() returns false.
    if (!configurator)
        return;
    connect(configurator, &VnaAsyncConfigurator::portExtensionConfigurationChanged, this,
            [this](const PortExtensionConfiguration &config) {
                // An invalid or empty configuration leaves the last known port count in place.
                if (config.valid && config.portCount > 0)
                    m_portCount = config.portCount;
            });
    connect(configurator, &VnaAsyncConfigurator::connectionStateChanged, this, [this](bool connected) {
        // The count belongs to the connected instrument, so it is dropped with the connection and
        // does not enter a plan for the next one.
        if (!connected)
            m_portCount = 0;
    });
}

bool SceneApplication::isUsableConfig(const VnaAsyncConfigurator::AppliedConfig &config)
{
    using Mode = VnaAsyncConfigurator::Mode;
    // The mode and the type held in the variant must agree, because value<>() on another type
    // would quietly yield a default profile. Modes other than these two sweeps cannot be restored.
    return (config.mode == Mode::FreqSweep &&
            config.profile.canConvert<VnaAsyncConfigurator::FreqSweepProfile>()) ||
           (config.mode == Mode::PowerSweep &&
            config.profile.canConvert<VnaAsyncConfigurator::PowerSweepProfile>());
}

SceneApplication::MarkerRule SceneApplication::markerRule(const SceneTrace &trace)
{
    // The minimum wins when a trace asks for both.
    if (trace.markerGlobalMinimum)
        return MarkerRule::Minimum;
    if (trace.markerGlobalMaximum)
        return MarkerRule::Maximum;
    return MarkerRule::None;
}

bool SceneApplication::canRun() const
{
    return !m_blocked && m_configurator && m_host && !m_configurator->isCalibrationBusy();
}

void SceneApplication::show(int type, const QString &text)
{
    // A handler in m_message takes the text instead of the dialog; without one, this call blocks
    // until the dialog is closed.
    if (m_message) {
        m_message(type, trWindow("Scene"), text);
        return;
    }
    Controls::MessageDialog dialog(m_dialogParent);
    dialog.setWindowTitle(trWindow("Scene"));
    dialog.setCancelButtonVisible(false);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.showMessage(text, type);
    dialog.exec();
}

void SceneApplication::disconnectSceneConnections()
{
    // Some of these may have ended themselves already; disconnecting such a connection again does
    // nothing.
    for (const QMetaObject::Connection &c : qAsConst(m_sceneConnections))
        QObject::disconnect(c);
    m_sceneConnections.clear();
}

void SceneApplication::forgetRestorePoint()
{
    disconnectSceneConnections();
    // The signal goes out only if a restore point was on offer, and after the state is cleared, so
    // that a receiver sees the new state.
    const bool had = m_restoreAvailable;
    m_restoreAvailable = false;
    m_restorePoint = SceneRestorePoint();
    if (had)
        emit sceneRestoreAvailabilityChanged(false);
}

void SceneApplication::sendSweep(VnaAsyncConfigurator::Mode mode, VnaAsyncConfigurator::FreqSweepProfile freq,
                                 VnaAsyncConfigurator::PowerSweepProfile power)
{
    // The mask comes from the traces as they are now and replaces the one in the profile, so a
    // restored sweep also measures what its plots show. The profiles are copies, so the caller's
    // stay unchanged.
    m_host->refreshRequiredSParamMask();
    const quint8 mask = m_host->computeRequiredSParamMask();
    if (mode == VnaAsyncConfigurator::Mode::PowerSweep) {
        power.sParams = mask;
        m_configurator->setPowerSweep(power, 0);
    } else {
        freq.sParams = mask;
        m_configurator->setFrequencySweep(freq, 0, VnaAsyncConfigurator::FrequencyEdit::Stop);
    }
}

void SceneApplication::applyScenePreset(const QString &sceneId)
{
    if (!canRun())
        return;
    // The flag decides, not the content: a list that was set but is empty yields no scene rather
    // than the available presets.
    const std::optional<ScenePreset> scene =
        findScenePreset(m_scenesSet ? m_scenes : availableScenePresets(), sceneId);
    if (!scene) {
        show(4, trWindow("The selected scene preset was not found."));
        return;
    }
    const ScenePlan plan = buildScenePlan(*scene, m_configurator->currentDeviceLimits(), m_portCount);
    if (!plan.error.isEmpty()) {
        show(4, plan.error);
        return;
    }
    // The state is checked again because a dialog runs its own event loop, during which a
    // calibration may start or the host's state may change.
    if (!confirmScene(plan) || !canRun())
        return;

    // Two states are kept apart. "before" undoes this attempt only, while the restore point stays
    // that of the first scene: after scenes A and B, Restore leads back to before A, but a failing
    // B leads back to A.
    const bool hadRestorePoint = m_restoreAvailable;
    const QJsonArray before = m_host->serializePlotStates();
    if (!hadRestorePoint && !saveRestorePoint(before))
        return;
    // Watchers of the previous scene must go first, or they would still scale traces and place
    // markers in the new one.
    disconnectSceneConnections();

    bool ok = true;
    int applied = 0;
    QStringList skipped;
    for (int i = 0; i < 4 && ok; ++i) {
        if (applyScenePlot(i, plan, skipped, ok))
            ++applied;
    }
    // A scene that no plot could take counts as failed, even though skipping single plots is
    // allowed.
    if (ok && applied == 0)
        ok = false;

    // Layout and sweep are changed only in finishScene, so neither has to be undone here. A
    // restore point made by this attempt is discarded; one from an earlier scene stays valid.
    if (!ok) {
        disconnectSceneConnections();
        m_host->restorePlotStates(before);
        if (!hadRestorePoint)
            m_restorePoint = SceneRestorePoint();
        show(5, trWindow("The scene could not be applied. The previous plot configuration was restored."));
        return;
    }
    finishScene(plan, hadRestorePoint, skipped);
}

bool SceneApplication::confirmScene(const ScenePlan &plan)
{
    if (m_confirm)
        return m_confirm(plan);
    ApplySceneDialog dialog(plan, m_dialogParent);
    return dialog.exec() == QDialog::Accepted;
}

// What Restore goes back to: the plots, the limit tables, the sweep and the layout before the
// first scene.
bool SceneApplication::saveRestorePoint(const QJsonArray &plots)
{
    // Nothing is stored until both the sweep and the limit tables have proved savable. The point
    // is offered to the user only once finishScene marks it available.
    const VnaAsyncConfigurator::AppliedConfig config = m_configurator->requestedConfig();
    if (!isUsableConfig(config)) {
        show(4, trWindow("The current device configuration cannot be preserved for Restore."));
        return false;
    }
    QMap<QString, QByteArray> tables;
    QString error;
    if (!m_host->saveLimitTables(tables, &error)) {
        show(4, trWindow("The current configuration could not be preserved: %1").arg(error));
        return false;
    }
    m_restorePoint.plots = plots;
    m_restorePoint.limitTables = tables;
    m_restorePoint.config = config;
    m_restorePoint.layoutType = m_host->layoutType();
    m_restorePoint.selectedArea = m_host->selectedAreaIndex();
    m_restorePoint.fullScreen = m_host->isFullScreen();
    return true;
}

// The scene's traces of one plot on its live traces, in id order; the live traces left over are
// switched off. True when the plot took traces of the scene; a failure clears ok.
bool SceneApplication::applyScenePlot(int plot, const ScenePlan &plan, QStringList &skipped, bool &ok)
{
    QList<SceneTrace> entries;
    for (const SceneTrace &t : plan.scene.traces) {
        if (t.plot == plot)
            entries.append(t);
    }
    TraceManager *tm = m_host->traceManager(plot);
    QVector<int> ids = tm ? tm->liveTraceIds() : QVector<int>();
    std::sort(ids.begin(), ids.end());
    // A plot without live traces cannot take the scene's traces; the rest still can.
    if (!tm || ids.isEmpty()) {
        // Plots are reported by letter: index 2 becomes "C".
        if (!entries.isEmpty())
            skipped << QString(QLatin1Char(char('A' + plot)));
        return false;
    }
    // Traces are not created here, so too many entries fail the scene. The check comes before the
    // markers are reset, which leaves this plot unchanged.
    if (entries.size() > ids.size()) {
        ok = false;
        return false;
    }
    MarkerManager *mm = m_host->markerManager(plot);
    if (mm)
        mm->resetAllMarkers(ids);
    // With the live ids 7, 2, 5 and two scene entries, the sorted ids 2 and 5 take the entries and
    // 7 is switched off.
    for (int j = 0; j < ids.size(); ++j) {
        const int id = ids.at(j);
        if (j >= entries.size())
            ok = tm->setTraceEnabled(id, false) && ok;
        else
            ok = applySceneTrace(plot, id, entries.at(j), plan.scene.autoScaleAfterFirstSweep) && ok;
    }
    // A plot the scene does not use has just had its traces switched off; it is not counted as
    // applied, but it is no failure either.
    if (entries.isEmpty())
        return false;
    tm->selectTrace(ids.first());
    return true;
}

// Every setting is sent even after one failed, so that the trace is as near the scene as it gets.
bool SceneApplication::applySceneTrace(int plot, int id, const SceneTrace &e, bool autoScale)
{
    TraceManager *tm = m_host->traceManager(plot);
    double refLevel = 0.0, scale = 1.0, refPos = 0.0;
    int divisions = 10;
    // The defaults depend on S-parameter and format. The scene's own display settings replace
    // three of the four values; the number of divisions always comes from the defaults.
    TraceManager::defaultDisplayScale(e.sParameter, e.format, refLevel, scale, divisions, refPos);
    if (e.hasDisplaySettings) {
        scale = e.scalePerDivision;
        refLevel = e.referenceLevel;
        refPos = e.referencePosition;
    }
    bool ok = true;
    // Each call stands to the left of && so that it runs even when ok is already false.
    ok = tm->setTraceSParam(id, e.sParameter) && ok;
    ok = tm->setTraceDisplayFormat(id, e.format) && ok;
    ok = tm->setDivisions(id, divisions) && ok;
    ok = tm->setRefLevel(id, refLevel) && ok;
    ok = tm->setScale(id, scale) && ok;
    ok = tm->setRefPosDiv(id, refPos) && ok;
    ok = tm->setTraceEnabled(id, true) && ok;
    watchSceneTrace(plot, id, autoScale, markerRule(e));
    return ok;
}

// The layout and the sweep of the scene, then the report.
void SceneApplication::finishScene(const ScenePlan &plan, bool hadRestorePoint, const QStringList &skipped)
{
    // The highest plot index counts, not the number of plots used: traces on plots 0 and 2 give 3,
    // so that plot 2 is included.
    int plotsUsed = 1;
    for (const SceneTrace &t : plan.scene.traces)
        plotsUsed = std::max(plotsUsed, t.plot + 1);
    m_host->setLayoutType(plotsUsed);
    // Sent after the traces are in place, since sendSweep derives its mask from the enabled ones.
    sendSweep(plan.mode, plan.freqProfile, plan.powerProfile);
    // Only the first scene makes Restore available; for later ones it already is.
    if (!hadRestorePoint) {
        m_restoreAvailable = true;
        emit sceneRestoreAvailabilityChanged(true);
    }
    emit stateSaveRequested();
    QString text = trWindow("Scene applied: %1").arg(plan.scene.name.simplified());
    if (!skipped.isEmpty())
        text +=
            QLatin1Char(' ') + trWindow("Plots without live traces were skipped: %1").arg(skipped.join(", "));
    emit notification(text);
    Controls::NotificationMessage::instance()->showMessage(text, 4, nullptr);
}

void SceneApplication::watchSceneTrace(int plot, int traceId, bool autoScale, MarkerRule rule)
{
    TraceManager *tm = m_host->traceManager(plot);
    MarkerManager *mm = m_host->markerManager(plot);
    if (!tm || (rule != MarkerRule::None && !mm))
        return;
    if (!autoScale && rule == MarkerRule::None)
        return;
    // The handler must disconnect itself, but its connection exists only after connect() returns,
    // so both share it through a pointer. autoScaled is shared too, because values captured by
    // copy cannot be changed in this lambda.
    auto holder = std::make_shared<QMetaObject::Connection>();
    auto autoScaled = std::make_shared<bool>(false);
    QPointer<TraceManager> guardedTm(tm);
    QPointer<MarkerManager> guardedMm(mm);
    *holder = connect(tm, &TraceManager::traceSnapshotChanged, this, [=](int id, bool complete) {
        // Partial sweeps and other traces are ignored, so scaling and peak search work on a
        // complete sweep.
        if (!guardedTm || !complete || id != traceId)
            return;
        // Scaling happens once, even if the marker needs several more sweeps to find its place.
        if (autoScale && !*autoScaled) {
            guardedTm->autoscaleTrace(traceId);
            *autoScaled = true;
        }
        if (rule == MarkerRule::None) {
            QObject::disconnect(*holder);
            return;
        }
        if (!guardedMm)
            return;
        const int index = guardedTm->peakIndex(traceId, rule == MarkerRule::Minimum);
        // Without a peak the connection stays, and the next complete snapshot tries again. The
        // same holds if the marker cannot be positioned below; only success ends the watch.
        if (index < 0)
            return;
        if (!guardedMm->get(traceId, 1))
            guardedMm->addRef(traceId, double(index));
        if (guardedMm->setMarkerPosByDataIndex(traceId, 1, double(index))) {
            guardedMm->setActive(traceId, 1, true);
            guardedMm->selectMarker(traceId, 1);
            QObject::disconnect(*holder);
        }
    });
    // Kept so that a new scene, a rollback or a restore can end the watch before it has done its
    // work.
    m_sceneConnections.append(*holder);
}

void SceneApplication::restoreSceneConfiguration()
{
    if (!canRun() || !m_restoreAvailable)
        return;
    const SceneRestorePoint saved = m_restorePoint;
    if (!isUsableConfig(saved.config)) {
        show(5, trWindow("The saved scene restore point is invalid."));
        return;
    }
    // The present state is recorded before anything changes, so that a failed restore can return
    // to the scene.
    const QJsonArray keptPlots = m_host->serializePlotStates();
    QMap<QString, QByteArray> keptTables;
    QString error;
    if (!m_host->saveLimitTables(keptTables, &error)) {
        show(5, trWindow("The current configuration could not be preserved: %1").arg(error));
        return;
    }
    const int keptLayout = m_host->layoutType();
    const int keptArea = m_host->selectedAreaIndex();
    const bool keptFull = m_host->isFullScreen();
    disconnectSceneConnections();

    // The limit tables are tried only if the plots succeeded; failure of either rolls both back.
    const bool restored =
        m_host->restorePlotStates(saved.plots) && m_host->restoreLimitTables(saved.limitTables);
    if (!restored) {
        m_host->restorePlotStates(keptPlots);
        m_host->restoreLimitTables(keptTables);
        m_host->setLayoutType(keptLayout);
        m_host->setSelectedAreaIndex(keptArea);
        // switchFullScreen() toggles, so it is called only when the state differs.
        if (m_host->isFullScreen() != keptFull)
            m_host->switchFullScreen();
        // No sweep is sent on this path, so the mask that sendSweep would refresh is refreshed
        // here.
        m_host->refreshRequiredSParamMask();
        show(5, trWindow("The scene configuration could not be restored."));
        return;
    }
    m_host->setLayoutType(saved.layoutType);
    m_host->setSelectedAreaIndex(saved.selectedArea);
    if (m_host->isFullScreen() != saved.fullScreen)
        m_host->switchFullScreen();
    // The plots are restored by now, so the mask fits their traces. isUsableConfig has confirmed
    // that the variant holds the profile of this mode; the other profile is passed empty and not
    // used.
    if (saved.config.mode == VnaAsyncConfigurator::Mode::PowerSweep)
        sendSweep(saved.config.mode, {},
                  saved.config.profile.value<VnaAsyncConfigurator::PowerSweepProfile>());
    else
        sendSweep(saved.config.mode, saved.config.profile.value<VnaAsyncConfigurator::FreqSweepProfile>(),
                  {});

    // A restore point serves once; the next scene saves a new one. The state is cleared before the
    // signals so that receivers see it finished.
    m_restoreAvailable = false;
    m_restorePoint = SceneRestorePoint();
    emit sceneRestoreAvailabilityChanged(false);
    emit stateSaveRequested();
    const QString text = trWindow("Scene configuration restored.");
    emit notification(text);
    Controls::NotificationMessage::instance()->showMessage(text, 4, nullptr);
}
