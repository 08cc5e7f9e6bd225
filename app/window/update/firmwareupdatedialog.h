/*
 * Declares a modal-free state machine in dialog form: work that takes time returns to the event
 * loop and resumes in a later on... handler, so what one step must tell the next is kept in
 * members. Package information is held once per source and once more for the active package, which
 * the version display and the update steps share. An update moves through staging, a firmware
 * stage with its own started, progress and finished handlers, and a hand-over that is polled by
 * timer. The flags record which of these stages the dialog is in.
 */
#ifndef LUMETRA_UPDATE_FIRMWAREUPDATEDIALOG_H
#define LUMETRA_UPDATE_FIRMWAREUPDATEDIALOG_H

#include "presentation/widgets/draggableframelessdialog.h"
#include "update/updatepackageloader.h"

#include <QPointer>
#include <QStringList>
#include <memory>

// Forward declarations suffice for classes held by pointer here; UpdatePackageInfo is held by
// value and needs its full definition from the include.
class ExternalProcessManager;
class OnlinePackageDownloader;
class QCheckBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTemporaryDir;
class QTimer;
class QWidget;
class UpdateStaging;
class VnaAsyncConfigurator;

// The one window through which the installation is updated: firmware of the instrument, the
// measurement server and the program itself. A package is picked, downloaded or taken from
// the installation's firmware folder, checked, staged, the firmware written through the device
// worker, and the rest handed to Updrell, after which the program quits. Closing only hides it.
class FirmwareUpdateDialog : public Controls::DraggableFramelessDialog
{
    Q_OBJECT

public:
    // programFolder: the folder of the running program (bin/); empty means the application's.
    FirmwareUpdateDialog(VnaAsyncConfigurator *configurator, ExternalProcessManager *serverManager,
                         QWidget *parent = nullptr, const QString &programFolder = QString());
    // Must be defined in the source file, where UpdateStaging and QTemporaryDir are complete
    // types, because the unique_ptr members delete them there.
    ~FirmwareUpdateDialog() override;

    bool isBusy() const { return m_busy; }
    // Returns a reference into the dialog, so a caller that needs the package to stay the same
    // across later selections must copy it.
    const UpdatePackageInfo &activePackage() const { return m_activePackage; }
    QString stagingRoot() const;
    QString stagingFolder() const;
    QString onlinePackagePath() const { return m_onlinePackagePath; }
    OnlinePackageDownloader *downloader() const { return m_downloader; }

    static QString currentServerVersion(const QString &installationRoot);

protected:
    void closeEvent(QCloseEvent *event) override;
    // Qt sends a show event each time the hidden window is shown again, so once-only work here
    // needs a guard.
    void showEvent(QShowEvent *event) override;

private:
    enum class Source { Online, BuiltIn, Offline };

    void buildUi();
    QWidget *buildVersionTable();
    QWidget *buildContentArea();
    QLayout *buildSourceRow();
    QWidget *buildLocalFileRow();
    QLayout *buildBottomRow();
    // No field stores a Source; the choice is asked for when it is needed.
    Source checkedSource() const;
    void applySourceMode();
    void showPackage(const UpdatePackageInfo &package, const QString &placeholder);
    void setValidationMessage(bool valid, const QString &text);
    void setValidationKind(const QString &kind);
    void validatePackage(const QString &path, bool fromOnline);
    void onBrowseClicked();
    void onLocalPackageChosen(const QString &path);
    void refreshBuiltInFirmware();
    void refreshDeviceVersion();
    QString connectedHardwareId() const;
    QStringList selectedComponents() const;
    void updateUpdateButton();
    QString firmwareMismatch() const;
    void showFirmwareMismatch(const QString &mismatch);
    void onUpdateClicked();
    bool checkFirmwareCompatibility();
    void runStagedUpdate();
    void onFirmwareUpdateStarted(const QString &currentVersion);
    void onFirmwareUpdateProgress(int percent, int stage);
    void onFirmwareUpdateFinished(bool success, const QString &previousVersion, const QString &currentVersion,
                                  const QString &message);
    void setBusy(bool value);
    void appendLog(const QString &line);

    // Staging and hand-over.
    bool stagePackage(QString *error);
    void startMaintenanceHandOver();
    void onMaintenanceReadyPoll();
    void failHandOver(const QString &message);
    QString installationRoot() const;

    // Online source.
    void startOnlineDownload();
    void onDownloadProgress(qint64 received, qint64 total);
    void onDownloadFinished(bool success, const QString &errorMessage);
    void updateDownloadProgress();
    void saveUpdateNotification(bool checked);
    QString onlinePackageUrl() const;

    // Both objects can be destroyed elsewhere while the dialog lives. QPointer then turns null, so
    // test it before each use, also in handlers that run later.
    QPointer<VnaAsyncConfigurator> m_configurator;
    QPointer<ExternalProcessManager> m_serverManager;
    QString m_programFolder;

    bool m_busy = false;
    bool m_packageReady = false;
    bool m_firmwareStageActive = false;
    bool m_continueWithSoftware = false;
    bool m_downloadFailed = false;
    bool m_layoutInitialised = false;
    bool m_handedOver = false;
    // Byte counts are 64-bit, while QProgressBar takes int: 3,000,000,000 bytes would exceed its
    // maximum of 2,147,483,647, so scale before display. The total starts at 0 and cannot be a
    // divisor then.
    qint64 m_bytesReceived = 0;
    qint64 m_bytesTotal = 0;

    // A separate value, not a reference to one of the three below: changing a source's package
    // does not alter it until it is assigned again.
    UpdatePackageInfo m_activePackage;
    UpdatePackageInfo m_onlinePackage;
    UpdatePackageInfo m_builtInPackage;
    UpdatePackageInfo m_offlinePackage;
    std::unique_ptr<UpdateStaging> m_staging;
    // By default QTemporaryDir deletes its folder with its contents when destroyed. Members are
    // destroyed before QObject deletes the dialog's children, so a child object must not rely on
    // files in it during its own destruction.
    std::unique_ptr<QTemporaryDir> m_downloadFolder;
    QString m_onlinePackagePath;
    QString m_localPackagePath;
    QStringList m_runComponents;
    QStringList m_stageTexts;
    OnlinePackageDownloader *m_downloader = nullptr;
    QPointer<QTimer> m_readyTimer;
    QString m_readyFile;
    QString m_shownMismatch; // the firmware mismatch the status log shows now

    QLabel *m_guiCurrent = nullptr;
    QLabel *m_serverCurrent = nullptr;
    QLabel *m_firmwareCurrent = nullptr;
    QLabel *m_guiTarget = nullptr;
    QLabel *m_serverTarget = nullptr;
    QLabel *m_firmwareTarget = nullptr;
    QLabel *m_validation = nullptr;
    QPlainTextEdit *m_statusLog = nullptr;
    QWidget *m_progressRow = nullptr;
    QLabel *m_stageLabel = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_sizeLabel = nullptr;
    QWidget *m_topSpacer = nullptr;
    QWidget *m_bottomSpacer = nullptr;
    QLabel *m_updateToLabel = nullptr;
    QRadioButton *m_onlineRadio = nullptr;
    QRadioButton *m_builtInRadio = nullptr;
    QRadioButton *m_offlineRadio = nullptr;
    QPushButton *m_downloadButton = nullptr;
    QWidget *m_localFileRow = nullptr;
    QLineEdit *m_pathField = nullptr;
    QPushButton *m_browseButton = nullptr;
    QCheckBox *m_notification = nullptr;
    QPushButton *m_updateButton = nullptr;
    QPushButton *m_closeButton = nullptr;
};

#endif
