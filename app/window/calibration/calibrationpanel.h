/*
 * Declares the calibration panel, the small query object that asks the instrument for its
 * calibration types, and the helpers for status texts, progress bars and dialogs that the panel
 * shares. The panel holds all session state in plain members, and its slots and signal handlers
 * read and change them in turn, so the order in which they are updated matters. Calibration types
 * travel as plain ints, with 8 as the starting value of each type member. Widgets belong to their
 * Qt parents; the raw pointers here are for access, with the electronic calibration controller as
 * the one the destructor deletes itself.
 */
#ifndef LUMETRA_CALIBRATION_CALIBRATIONPANEL_H
#define LUMETRA_CALIBRATION_CALIBRATIONPANEL_H

#include "device/vnaasyncconfigurator.h"
#include "presentation/widgets/choicebuttons.h"
#include "runtime/deviceconfigurationtransport.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QVector>
#include <QWidget>
#include <functional>
#include <memory>

class CalibrationLabelButton;
class CalibrationMenuButton;
class ElectronicCalibrationController;
class EnumTextButton;
class PortExtensionPanel;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class QVBoxLayout;
namespace Controls {
class PagedMenuWidget;
}

// What the calibration status shows.
struct CalibrationStatusDisplay
{
    // Becomes the check state of the correction switch; effectText is the label beside it and
    // toggleEnabled decides whether it can be clicked.
    bool correctionOn = false;
    bool toggleEnabled = false;
    QString effectText;
    bool calibrated = false;
    QString indicator;
    // Together with "not measuring", this enables the port extension button.
    bool calibrationPresent = false;
};

// `toggleCachePresent` is passed as "the cache path is not empty". The result depends on it, so
// call this again after the cache has been deleted instead of keeping an earlier result.
CalibrationStatusDisplay describeCalibrationStatus(int type, bool defaultCalibration, bool hasIsolation,
                                                   int isolationSource, bool toggleCachePresent);
QString calibrationTypeName(int type);
QString calibrationKitTypeLabel(int type);
QString calibrationIndicatorText();
// Pass a button's label as parent to have the bar appear inside the button, as the electric page
// does.
QProgressBar *createCalibrationProgressBar(QWidget *parent, bool determinate);
// The progress bars' look in the current theme: their empty part on a ground of the theme's own.
QString calibrationProgressBarStyle();
int showCalibrationMessageDialog(QWidget *parent, const QString &title, const QString &text, int type,
                                 const QString &cancelText, const QString &okText, int minimumWidth,
                                 int maximumWidth);
// The picture of how to connect the unit, with "Cancel" and "Start"; true for "Start". Without
// the picture the same question is asked as text.
bool showConnectionPictureDialog(QWidget *parent, const QString &picturePath, const QString &title,
                                 const QString &text);
// "Ready", "Heating up" or "Unknown" for the unit's temperature status word.
QString temperatureStatusText(const QString &status);

// Asks the instrument once per connection which calibration types it offers.
class CalibrationCapabilitiesQuery
{
public:
    // `callback` is called with each answer that still belongs to the current connection, and it
    // must be callable: it isn't checked before use.
    CalibrationCapabilitiesQuery(IDeviceConfigurationTransport *transport,
                                 std::function<void(const DeviceCalibrationCapabilities &)> callback);
    // True means the question was sent. False covers no transport, no connection, a question still
    // open and a refusal by the transport; in none of these cases will the callback come from this
    // call.
    bool request();
    // Call on each change of the connection. Missing a disconnection would let an old answer pass
    // as a current one.
    void onConnectionChanged(bool connected);

private:
    // Not owned, and may be null.
    IDeviceConfigurationTransport *m_transport;
    std::function<void(const DeviceCalibrationCapabilities &)> m_callback;
    // Counts disconnections. It sits in a shared_ptr so that callbacks can hold a weak_ptr to it
    // and find out both whether the query still exists and whether the connection is the one they
    // were asked on.
    std::shared_ptr<quint64> m_generation = std::make_shared<quint64>(0);
    // True from sending a question until its answer, a refusal or a disconnection. It prevents a
    // second question while one is open.
    bool m_pending = false;
};

// The calibration page of the side menu: manual calibration with a kit, electronic calibration
// with the OrvaCAL unit, save and load, the correction switch and reset. It reaches the analyser
// only through jobs on the device worker.
class CalibrationPanel : public QWidget
{
    Q_OBJECT
public:
    // These numbers are requests, not calibration types, although both travel as int: one-port is
    // 3 here but 0 in the calibration menu. AutomaticSolt has to stay 0, since m_quickRequest is
    // reset to 0 after a request.
    enum QuickElectronicCalibration { AutomaticSolt = 0, TwoPortSolt = 1, Isolation = 2, OnePortSolt = 3 };
    Q_ENUM(QuickElectronicCalibration)

    struct CalibrationStepEntry
    {
        // Plain pointers to widgets; the entry doesn't own them, so it must not be used after they
        // are deleted.
        CalibrationLabelButton *button = nullptr;
        QProgressBar *progress = nullptr;
        QString title;
        // -1 until the step has been given an index.
        int globalIndex = -1;
        bool optional = false;
    };

    // `configurator` isn't owned and may be null; the pages are then built without any instrument
    // connection.
    explicit CalibrationPanel(VnaAsyncConfigurator *configurator, QWidget *parent = nullptr);
    ~CalibrationPanel() override;

    // For the hosting window and tests.
    QStackedWidget *stackedWidget() const { return m_stackedWidget; }
    // This accessor and those below return the live widgets, not copies: changing their state from
    // outside has the same effect as a click or an update by the panel.
    CalibrationMenuButton *calibrationMenuButton() const { return m_calibrationMenuButton; }
    QPushButton *activateButton() const { return m_activateCalButton; }
    // Checking this button from code emits toggled and so runs onCalibrationEffectToggled; block
    // its signals if only the display should change.
    CalibrationLabelButton *correctionSwitch() const { return m_activeCalLabel; }
    QPushButton *saveButton() const { return m_saveMeasurementButton; }
    QPushButton *manualButton() const { return m_manualCalButton; }
    QPushButton *electricButton() const { return m_electricCalButton; }
    CalibrationLabelButton *electricSoltButton() const { return m_electricSoltButton; }
    CalibrationLabelButton *electricOnePortButton() const { return m_electricOnePortButton; }
    CalibrationLabelButton *electricIsolationButton() const { return m_electricIsolationButton; }
    CalibrationLabelButton *electricKitInfoButton() const { return m_electricKitInfoButton; }
    CalibrationLabelButton *kitButton() const { return m_currentCalKitLabel; }
    CalibrationLabelButton *portExtensionButton() const { return m_portExtensionButton; }
    QPushButton *resetButton() const { return m_resetButton; }
    QPushButton *loadButton() const { return m_loadMeasurementButton; }
    EnumTextButton *stepSelector() const { return m_stepSelector; }
    QProgressBar *soltProgressBar() const { return m_soltProgressBar; }
    QProgressBar *onePortProgressBar() const { return m_onePortProgressBar; }
    QProgressBar *isolationProgressBar() const { return m_isolationProgressBar; }
    int sessionCalibrationType() const { return m_sessionCalibrationType; }
    // A reference to the panel's own list, which changes as step pages are built; copy it if it
    // has to last beyond the current call.
    const QVector<CalibrationStepEntry> &steps() const { return m_steps; }
    ElectronicCalibrationController *electronicCalibration() const { return m_electronicCalibration; }
    // Empty when there is no cached calibration to switch back to.
    QString toggleCachePath() const { return m_toggleCachePath; }
    QString rollbackFilePath() const { return m_rollbackFilePath; }
    // The USB device list the presence check reads (default: the kernel's); tests give their own.
    void setUsbDeviceRoot(const QString &root) { m_usbDeviceRoot = root; }
    // As the last presence check found it.
    bool hasCalibrationUnit() const { return m_unitPresent; }
    // Where the factory default calibration files are looked for (default: the installation's).
    void setDefaultCalibrationFolder(const QString &folder) { m_defaultCalibrationFolder = folder; }
    // Runs every second from a timer, after electronic operations and on each update of the manual
    // controls, so it must stay quick and bear being called repeatedly.
    void refreshCalibrationUnitPresence();

public slots:
    void prepareForPreset();
    void onCalibrationCleared();
    // Disables the pages in power sweep mode and enables them in the others.
    void onAppliedConfigChanged(const VnaAsyncConfigurator::AppliedConfig &cfg);
    // Ignores a state that isn't connected. It can be called at any time after construction, also
    // with the same state again.
    void applyCalibrationState(const VnaAsyncConfigurator::CalibrationState &state);
    bool requestElectronicCalibration(CalibrationPanel::QuickElectronicCalibration request);
    // Reports the quick electronic calibration state and progress again (both signals below).
    void updateElectronicCalibrationQuickState();

signals:
    void saveCalibrationDone(const QString &filePath);
    void calibrationApplied(const QString &archiveBaseName);
    // Passed straight on from the controller's measurementAboutToChange, so it has no emit
    // statement of its own for the electronic case.
    void liveTraceResetForCalibrationRequested();
    void calibrationValidityDetermined(bool valid);
    void storedCalibrationAvailabilityChanged(bool available);
    // Sent for each controller state change, just before the panel updates its own buttons.
    void electronicCalibrationStateText(const QString &text);
    // What the side menu's quick page mirrors: availability, what is active and the status
    // texts of the SOLT, isolation and one-port calibrations, and the progress of a run.
    void electronicCalibrationQuickStateChanged(bool calibrationAvailable, bool isolationAvailable,
                                                bool twoPortActive, bool isolationActive, bool onePortActive,
                                                const QString &twoPortStatus, const QString &isolationStatus,
                                                const QString &onePortStatus);
    void electronicCalibrationQuickProgressChanged(CalibrationPanel::QuickElectronicCalibration target,
                                                   bool visible, int percent);

private slots:
    // Receives the id given to addMenuItem, which is the calibration type: 5, 0 or 6.
    void onCalibrationMenuItemClicked(int calibrationType);
    void onLoadKit();
    void onSaveMeasurement();
    void onLoadMeasurement();
    void onActivateCalibration();
    void checkCalibrationStatus();
    void onResetClicked();
    // Connected to toggled, so it reacts to changes made by code as well as by the user;
    // applyCalibrationState blocks the signal for that reason.
    void onCalibrationEffectToggled(bool enabled);

private:
    void setupUi();
    void buildMainPage();
    void buildManualPage();
    void buildStepsPage();
    void buildElectricPage();
    void connectMainPages();
    void connectElectronicCalibration();
    void rebuildMenu(const DeviceCalibrationCapabilities &capabilities);
    void updateManualControlsEnabled();
    void onPageChanged(int index);
    void showNotice(const QString &text);
    void reportError(int code, const QString &text);

    bool preserveCurrentCalibration(QString *error);
    // Not the same as the overload without arguments, which setupUi calls once to create the page
    // itself. This one takes a calibration type and can report failure.
    bool buildStepsPage(int type);
    bool buildStepButtons(int type, EnumTextButton *selector);
    void onPortSelected(int port);
    void showStepStatus(const VnaAsyncConfigurator::CalibrationState &state);
    void showStepProgress(const VnaAsyncConfigurator::CalibrationState &state);
    QString stepPortText(const vna_calibration_step &step) const;
    void measureStep(int index);
    void onStepMeasurementFinished(int index, int code, const QString &message);
    void setStepMeasurementRunning(bool running);
    void resetStepLabels(const QString &text, bool enabled);
    void showMeasuredSteps(quint32 mask);
    // Called by onPageChanged when the steps page is left with a session that isn't settled.
    void abandonManualSession();
    void onCalibrationFileLoaded(const QString &path, bool matchesSweep, int type);
    void loadStoredCalibration(const QString &path);
    void onElectronicCalibrationActivated(const QString &calibrationFile, int calibrationType);
    // applyCalibrationState calls this when an actual calibration turns up while a cache exists,
    // then reads m_toggleCachePath again; keep that member in step with the file.
    void deleteToggleCache();
    void setPortExtensionEnabled(bool enabled);
    // Blank text becomes "Unknown". It also clears the tooltip, so set a tooltip after calling it.
    // A null button is ignored.
    void setLabelTextOrUnknown(CalibrationLabelButton *button, const QString &text);

    // The electronic calibration page.
    void startElectronicSoltCalibration();
    QString restoreFailedText(const QString &restoreError);
    void restorePreparedStateOrWarn(const QString &title);
    bool confirmElectronicWarmUp(const QString &title);
    bool prepareElectronicSession(const QString &title);
    bool confirmElectronicConnection(int request, const QString &title);
    bool startElectronicSoltRun(int request, const QString &factoryPath, const QString &title);
    void showElectronicSoltStarted(int request, CalibrationLabelButton *button);
    bool startElectronicIsolation();
    QString factoryIsolationPath() const;
    bool isTwoPortElectronicCalibrationActive() const;
    bool isolationAvailable() const;
    CalibrationLabelButton *requestButton(int request) const;
    QProgressBar *requestBar(int request) const;
    QProgressBar *progressBarOf(int target) const;
    void raiseBar(QProgressBar *bar, int value);
    // `state` is the controller's State cast to int, so this header needs no more than a forward
    // declaration of the controller.
    void onElectronicCalibrationStateChanged(int state);
    void showElectronicCalibrationState(int state, bool controllerBusy);
    QProgressBar *handOverAutomaticSolt(bool twoPort, CalibrationLabelButton *button, QProgressBar *bar);
    void showIsolationOutcome(bool completed, bool twoPort);
    void resetElectronicButtonsAfterFailure();
    void followQuickProgress(int state);
    void onElectronicCalibrationProgress(int percent);
    void onTemperatureStatusReady(const QString &status);
    void showCalibrationUnitInformation();
    void onKitDetailsReady(const QString &vendor, const QString &model, const QString &serialNumber,
                           const QString &firmwareVersion, int portCount, double temperatureCelsius,
                           const QString &temperatureStatus);
    void showKitInformationDialog(const QStringList &values);
    // Runs on every page change, after onPageChanged.
    void leaveElectricPage(int index);
    void resetElectronicCalibrationPage();

    // Not owned and possibly null, hence the checks before use.
    VnaAsyncConfigurator *m_configurator;
    // Created before m_capabilitiesQuery, which keeps a raw pointer to it.
    VnaDeviceConfigurationTransport *m_transport = nullptr;
    // Being a member, it is destroyed before the base class deletes the panel's child objects. An
    // answer that comes later finds its counter gone and is ignored.
    std::unique_ptr<CalibrationCapabilitiesQuery> m_capabilitiesQuery;

    QStackedWidget *m_stackedWidget = nullptr;
    QWidget *m_mainPage = nullptr;
    QWidget *m_manualPage = nullptr;
    QWidget *m_stepsPage = nullptr;
    QWidget *m_electricPage = nullptr;
    CalibrationLabelButton *m_activeCalLabel = nullptr;
    CalibrationLabelButton *m_portExtensionButton = nullptr;
    // Created late in setupUi, after the other pages, and added to the same stack.
    PortExtensionPanel *m_portExtensionPanel = nullptr;
    QPushButton *m_electricCalButton = nullptr;
    QPushButton *m_manualCalButton = nullptr;
    QPushButton *m_saveMeasurementButton = nullptr;
    QPushButton *m_loadMeasurementButton = nullptr;
    QPushButton *m_resetButton = nullptr;
    CalibrationMenuButton *m_calibrationMenuButton = nullptr;
    CalibrationLabelButton *m_currentCalKitLabel = nullptr;
    Controls::PagedMenuWidget *m_stepsContainer = nullptr;
    // Created hidden with the steps page; its click leads to onActivateCalibration.
    QPushButton *m_activateCalButton = nullptr;
    CalibrationLabelButton *m_electricKitInfoButton = nullptr;
    CalibrationLabelButton *m_electricSoltButton = nullptr;
    CalibrationLabelButton *m_electricIsolationButton = nullptr;
    CalibrationLabelButton *m_electricOnePortButton = nullptr;
    QProgressBar *m_soltProgressBar = nullptr;
    QProgressBar *m_onePortProgressBar = nullptr;
    QProgressBar *m_isolationProgressBar = nullptr;

    int m_sessionCalibrationType = 8;
    // The type of the last connected state, without the exceptions that apply to
    // m_activeCalibrationType.
    int m_displayedCalibrationType = 8;
    // Set to 2 when the electronic controller reports an activation on the device, and to 0 when a
    // state brings the default calibration or another type than the remembered one.
    int m_activeCalibrationOrigin = 0;
    // Belongs with m_activeCalibrationOrigin; change the two together. A state of type 8 doesn't
    // overwrite it unless the default flag is set.
    int m_activeCalibrationType = 8;
    QVector<CalibrationStepEntry> m_steps;
    // A QPointer, because it turns null by itself when the selector is deleted; check it before
    // use.
    QPointer<EnumTextButton> m_stepSelector;
    QTimer *m_statusTimer = nullptr;
    int m_measuringStepIndex = -1;
    quint64 m_stepProgressGeneration = 0;
    quint64 m_stepProgressSequence = 0;
    // Whether the steps page was showing at the last page change. onPageChanged compares it with
    // the new page to notice that the steps page is being left.
    bool m_stepsPageActive = false;
    // Read together with m_rollbackAvailable: a session survives leaving the steps page only when
    // this is true and the other false.
    bool m_completedCalibrationActive = false;
    int m_completedCalibrationType = 8;
    // Decides whether polling starts again after a reconnection while the steps page is open.
    bool m_sessionMeasured = false;
    bool m_stepMeasurementRunning = false;
    bool m_rollbackAvailable = false;
    QString m_rollbackFilePath;
    QString m_rollbackKitFileName;
    VnaAsyncConfigurator::CalibrationKitInfo m_previousKitInfo;
    bool m_sessionKitLoaded = false;
    QString m_stepInitError;
    quint64 m_sessionGeneration = 0;
    // While true, applyCalibrationState leaves the correction switch as it is and keeps the cache.
    bool m_correctionToggleBusy = false;
    // A non-empty path counts as "a cache exists" throughout, so clear it whenever the file goes.
    QString m_toggleCachePath;
    // While true, failures of the electronic calibration open no dialog.
    bool m_presetInProgress = false;
    bool m_lastDefaultCalibration = false;
    ElectronicCalibrationController *m_electronicCalibration = nullptr;
    // Null until setupUi is nearly done, which updateManualControlsEnabled uses to hold back the
    // presence check.
    QTimer *m_presenceTimer = nullptr;
    QString m_usbDeviceRoot;
    QString m_defaultCalibrationFolder;
    bool m_unitPresent = false;
    bool m_temperatureNotReady = false;
    bool m_unitInformationShown = false;
    QElapsedTimer m_temperatureRefreshClock;
    bool m_ecalStartInProgress = false;
    bool m_ecalSessionPending = false;
    QuickElectronicCalibration m_quickProgressTarget = AutomaticSolt;
    bool m_quickProgressVisible = false;
    int m_quickProgressPercent = 0;
    // Holds a request just for the duration of the SOLT button's click; 0, the same as
    // AutomaticSolt, at other times.
    int m_quickRequest = 0;
    // Cleared before each one-port request, so a true value left from an earlier run can't be
    // taken for the new one.
    bool m_quickRequestAccepted = false;
};

#endif
