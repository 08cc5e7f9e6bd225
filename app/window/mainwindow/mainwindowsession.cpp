/*
 * Builds the objects that archive, save, coordinate and export a measurement session, and joins
 * them by signals to the instrument's configurator, the plots, the properties and the status
 * strip. Changes reported by the configurator go to the strip or become notices, while applied
 * configurations and changes to limits or layout schedule a save through the state controller.
 * Notices pass through the replaceable notify function. Strip, configurator and properties may be
 * null and are tested before use. The plots adapter has to outlive the archive that reads through
 * it, which fixes the order of destruction.
 */
#include "mainwindow/mainwindowsession.h"

#include "device/vnaasyncconfigurator.h"
#include "display/contexts/plotcontextmanager.h"
#include "files/archiveplotsadapter.h"
#include "files/dataexportmanager.h"
#include "files/projectarchivemanager.h"
#include "mainwindow/deviceinfowidget.h"
#include "mainwindow/sessionstatecontroller.h"
#include "mainwindow/sessionuicoordinator.h"
#include "runtime/deviceconnectionhandler.h"
#include "runtime/vnapropertymanager.h"

#include <QCoreApplication>
#include <QTimer>
#include <controls/notificationmessage.h>
#include <graph/layoutmanager.h>
#include <utility>

namespace {

// Reads a fixed-size field that may fill its array without a terminating zero. The length is
// tested before the character, so nothing past the array is read: with size 4, "ABCD" gives all
// four characters and "AB" followed by zeros gives "AB".
QString latin1Field(const char *field, int size)
{
    int n = 0;
    while (n < size && field[n] != '\0')
        ++n;
    return QString::fromLatin1(field, n);
}

} // namespace

// Creation order follows the dependencies: the archive needs the plots adapter, the state
// controller needs the archive, and the coordinator needs both. With a null configurator, plots,
// layout or properties, the related connections are left out.
MainWindowSession::MainWindowSession(VnaAsyncConfigurator *configurator, PlotContextManager *plots,
                                     Graph::LayoutManager *layout, VnaPropertyManager *properties,
                                     DeviceInfoWidget *strip, QObject *parent)
    : QObject(parent), m_configurator(configurator), m_plots(plots), m_properties(properties), m_strip(strip)
{
    notify = [](const QString &text) { Controls::NotificationMessage::instance()->showMessage(text, 4); };
    m_archivePlots = std::make_unique<ArchivePlotsAdapter>(plots, layout);
    m_archive = new ProjectArchiveManager(m_archivePlots.get(), configurator, this);
    m_state = new SessionStateController(m_archive, configurator, this);
    m_coordinator = new SessionUiCoordinator(configurator, m_archive, m_state, this);
    // Calls notify through this instead of copying it, so a function assigned to the session later
    // also receives the coordinator's notices. The export manager is wired the same way.
    m_coordinator->notify = [this](const QString &text) { notify(text); };
    m_dataExport = new DataExportManager(plots, properties, layout, configurator, this);
    m_dataExport->notify = [this](const QString &text) { notify(text); };
    m_disconnectNoticeTimer = new QTimer(this);
    m_disconnectNoticeTimer->setObjectName(QStringLiteral("disconnectNoticeTimer"));
    m_disconnectNoticeTimer->setSingleShot(true);
    m_disconnectNoticeTimer->setInterval(disconnectNoticeMs);
    // The connection is tested again on timeout, so the strip never shows a loss that has already
    // been made good. No configurator counts as disconnected.
    connect(m_disconnectNoticeTimer, &QTimer::timeout, this, [this] {
        if (m_strip && !(m_configurator && m_configurator->isConnected()))
            m_strip->setConnected(false);
    });

    // The validity is shown against the baseline the archive delivers, not against the
    // configuration requested at the moment.
    connect(m_archive, &ProjectArchiveManager::pendingCalibrationDetermined, this,
            [this](bool valid, const VnaAsyncConfigurator::AppliedConfig &baseline) {
                if (m_strip)
                    m_strip->markCalibrationValidity(valid, baseline);
            });

    if (configurator) {
        connect(configurator, &VnaAsyncConfigurator::connectionStateChanged, this,
                &MainWindowSession::onConnectionStateChanged);
        connect(configurator, &VnaAsyncConfigurator::deviceInfoUpdated, this, [this] {
            if (m_strip && m_configurator)
                m_strip->setDeviceInfo(m_configurator->currentDeviceInfo());
            emit windowTitleChanged(windowTitle());
        });
        connect(configurator, &VnaAsyncConfigurator::calibrationStateChanged, this, [this] {
            if (m_strip && m_configurator)
                m_strip->applyCalibrationState(m_configurator->calibrationState(),
                                               m_configurator->requestedConfig());
        });
        connect(configurator, &VnaAsyncConfigurator::appliedConfigChanged, this,
                [this](const VnaAsyncConfigurator::AppliedConfig &cfg) {
                    if (m_strip)
                        m_strip->onAppliedConfigChanged(cfg);
                    m_state->scheduleStateSave(false, QString());
                });
        connect(configurator, &VnaAsyncConfigurator::externalStateReconciled, this,
                [this](qulonglong, bool success, const QString &) {
                    if (!success)
                        notify(tr("External command executed; device state is waiting to synchronize."));
                });
        // A refused request comes as its reason and then the rejection, in that order on any
        // thread; the reason is shown once, in the interface's language of the moment.
        connect(configurator, &VnaAsyncConfigurator::errorOccurred, this,
                [this](int, const QString &message) { m_refusalReason = message; });
        // Taking the reason also clears it, so a second rejection without a new error shows
        // nothing. Only the latest error text is held, and an error that no rejection or given-up
        // sweep follows is not shown from here.
        auto showReason = [this] {
            const QString reason = std::exchange(m_refusalReason, QString());
            if (!reason.isEmpty())
                showWorkerReport(reason);
        };
        connect(configurator, &VnaAsyncConfigurator::frequencySweepRejected, this, showReason);
        // A stop the user did not ask for is said as well; their next Run or sweep change
        // starts the sweep again.
        connect(configurator, &VnaAsyncConfigurator::continuousSweepGivenUp, this, showReason);
        connect(configurator, &VnaAsyncConfigurator::referenceFallbackToInternal, this, [this] {
            notify(
                tr("External reference clock was not detected. Switched to the internal reference clock."));
        });
        connect(configurator, &VnaAsyncConfigurator::sweepMetricsUpdated, this,
                [this](double, double seconds) {
                    if (m_strip)
                        m_strip->setSweepTime(seconds);
                });
        // The last measured sweep time would otherwise stay on the strip after the acquisition has
        // stopped.
        connect(configurator, &VnaAsyncConfigurator::acquisitionStateChanged, this, [this](bool running) {
            if (!running && m_strip)
                m_strip->setSweepTime(0);
        });
    }
    connect(m_state, &SessionStateController::previousSessionKept, this, [this] {
        notify(
            tr("The last session is kept. Choose File > Start Settings > Latest Settings to open it at the "
               "next start."));
    });
    // Limit lines and the layout also change on their own as a sweep comes in; they are saved
    // along, but only the user's edits end the keeping of a previous session.
    if (plots)
        connect(plots, &PlotContextManager::limitConfigurationChanged, this,
                [this] { m_state->scheduleStateSave(false, QString()); });
    if (layout)
        connect(layout, &Graph::LayoutManager::fullScreenChanged, this,
                [this] { m_state->scheduleStateSave(false, QString()); });
    if (properties) {
        connect(properties, &VnaPropertyManager::entryRefused, this,
                [this](const QString &text) { notify(text); });
        connect(properties, &VnaPropertyManager::userEdited, m_state,
                &SessionStateController::noteUserChange);
        // The three properties have different types, so the casts give the list one common pointer
        // type. Null entries are skipped, matching the fallbacks in updateSweepSummary().
        for (PropertySystem::IProperty *property :
             {static_cast<PropertySystem::IProperty *>(properties->powerLevelProperty()),
              static_cast<PropertySystem::IProperty *>(properties->tracePointsProperty()),
              static_cast<PropertySystem::IProperty *>(properties->ifBandwidthProperty())})
            if (property)
                connect(property, &PropertySystem::IProperty::valueChanged, this,
                        &MainWindowSession::updateSweepSummary);
        // Fills the strip with the present values, since valueChanged reports only later changes.
        updateSweepSummary();
    }
}

// Members are destroyed after this body but before the QObject base, which would delete the
// children too late for the adapter held in m_archivePlots. The loop ends because a deleted child
// removes itself from its parent's list.
MainWindowSession::~MainWindowSession()
{
    // The children go first, in creation order as QObject would, while the plots adapter the
    // archive reads through is still alive.
    while (!children().isEmpty())
        delete children().first();
}

// Separate from the constructor, so the handler can be created after the session. Null is ignored,
// and a second handler is added to the first, not put in its place.
void MainWindowSession::attachConnectionHandler(DeviceConnectionHandler *handler)
{
    if (!handler)
        return;
    connect(handler, &DeviceConnectionHandler::statusUpdated, this,
            [this](const VnaAsyncConfigurator::DeviceState &state) {
                if (m_strip)
                    m_strip->applyDeviceState(state);
            });
}

// A connection shows at once, but a loss only starts the timer. If the link returns before
// disconnectNoticeMs has passed, the timer is stopped and the strip never shows the break.
void MainWindowSession::onConnectionStateChanged(bool connected)
{
    if (connected) {
        m_disconnectNoticeTimer->stop();
        if (m_strip)
            m_strip->setConnected(true);
    } else {
        m_disconnectNoticeTimer->start();
    }
}

// The structure starts zeroed, so without a configurator both fields come out empty instead of
// undefined. Both values go into a single arg() call, which keeps a percent sign and digit inside
// the model name from being taken as a place marker.
QString MainWindowSession::windowTitle() const
{
    vna_device_info info{};
    if (m_configurator)
        info = m_configurator->currentDeviceInfo();
    return QStringLiteral("Lumetra \u2014 %1 \u2014 %2")
        .arg(latin1Field(info.model, int(sizeof(info.model))),
             latin1Field(info.serial, int(sizeof(info.serial))));
}

// Reads all three values on each change, so the strip gets a consistent set. A missing property
// falls back to its default: with none of them present the strip shows power 0, 401 points and a
// bandwidth of 10000.
void MainWindowSession::updateSweepSummary()
{
    if (!m_strip || !m_properties)
        return;
    auto number = [](PropertySystem::IProperty *property, double fallback) {
        return property ? property->value().toDouble() : fallback;
    };
    m_strip->setSweepSummary(number(m_properties->powerLevelProperty(), 0.0),
                             unsigned(number(m_properties->tracePointsProperty(), 401)),
                             number(m_properties->ifBandwidthProperty(), 10e3));
}

void MainWindowSession::showWorkerReport(const QString &message)
{
    // The worker's texts are keys of the language table; one that comes already translated, or
    // is none of ours, has no row and stays as it is.
    notify(QCoreApplication::translate("VnaAsyncConfigurator", message.toUtf8().constData()));
}

// Ties the success to the configuration requested now. The project name is set before the save is
// scheduled, so the saved state can carry it; both happen even without a strip or configurator.
void MainWindowSession::markCalibrationSuccessful(const QString &archiveBaseName)
{
    if (m_configurator && m_strip)
        m_strip->markCalibrationSuccessful(m_configurator->requestedConfig());
    m_archive->setProjectName(archiveBaseName);
    m_state->scheduleStateSave(true, QString());
}

// Judges validity against the requested configuration, unlike the archive's signal, which brings
// its own baseline.
void MainWindowSession::markCalibrationValidity(bool valid)
{
    if (m_configurator && m_strip)
        m_strip->markCalibrationValidity(valid, m_configurator->requestedConfig());
}

void MainWindowSession::setStoredCalibrationAvailable(bool available)
{
    if (m_strip)
        m_strip->setStoredCalibrationAvailable(available);
}
