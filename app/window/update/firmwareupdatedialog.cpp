/*
 * Lets the user pick an update package from one of three sources and carries out the update. Each
 * source keeps its own package result; showPackage copies the chosen one into m_activePackage,
 * from which the Update button, the component list and the run itself are derived. A run stages
 * the package, writes the firmware first if there is any, then launches a separate maintenance
 * process for GUI and server files and quits once that process reports ready. setBusy marks the
 * run from start to end: it locks the controls and, when cleared, releases the software update
 * guard. Downloads run outside the busy state and keep Update disabled instead.
 */
#include "update/firmwareupdatedialog.h"

#include "controls/openfiledlg.h"
#include "device/vnaasyncconfigurator.h"
#include "dialogs/messagedialogs.h"
#include "runtime/externalprocessmanager.h"
#include "runtime/instancecontext.h"
#include "runtime/settingsfiles.h"
#include "runtime/windowsettings.h"
#include "update/onlinepackagedownloader.h"
#include "update/releasevariant.h"
#include "update/updatestaging.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int FirmwareTimeoutMs = 120000;
// The hand-over looks for the ready file every 100 ms, up to 100 times, so it gives up after about
// 10 seconds.
constexpr int ReadyPollMs = 100;
constexpr int ReadyPollAttempts = 100;
// This file in the installation root marks a packaged installation. Without it GUI and server
// files are not replaced; an update of the firmware alone does not need it.
const QString InstallMarker = QStringLiteral(".vna-install-root");
const QString DialogTitle = QStringLiteral("Update");

// Device text fields have a fixed size and may fill it without a terminating zero, so the length
// search is bounded. A 4-byte field holding "AB" and zeros gives "AB"; one holding "ABCD" gives
// four characters and reads no further.
QString latin1Field(const char *field, int size)
{
    return QString::fromLatin1(field, int(qstrnlen(field, uint(size))));
}

QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

} // namespace

// The configurator may be null; device signals are then not connected and the firmware version
// stays a dash. An empty programFolder means the folder of the running program. The order in the
// body matters: widgets first, then the downloader, then applySourceMode, which uses both.
FirmwareUpdateDialog::FirmwareUpdateDialog(VnaAsyncConfigurator *configurator,
                                           ExternalProcessManager *serverManager, QWidget *parent,
                                           const QString &programFolder)
    : Controls::DraggableFramelessDialog(parent), m_configurator(configurator),
      m_serverManager(serverManager),
      m_programFolder(programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : programFolder),
      m_staging(std::make_unique<UpdateStaging>())
{
    // These texts are used to measure the stage label on first show. A new stage text has to be
    // added here too, or it may be cut off by the label's fixed width.
    m_stageTexts = QStringList{tr("Preparing..."),
                               tr("Writing firmware..."),
                               tr("Restarting device..."),
                               tr("Reconnecting..."),
                               tr("Verifying..."),
                               tr("Completed"),
                               tr("Downloading update package..."),
                               tr("Download failed")};
    buildUi();
    m_downloader = new OnlinePackageDownloader(this);

    connect(m_browseButton, &QPushButton::clicked, this, &FirmwareUpdateDialog::onBrowseClicked);
    connect(m_downloadButton, &QPushButton::clicked, this, &FirmwareUpdateDialog::startOnlineDownload);
    connect(m_updateButton, &QPushButton::clicked, this, &FirmwareUpdateDialog::onUpdateClicked);
    connect(m_closeButton, &QPushButton::clicked, this, &FirmwareUpdateDialog::close);
    // clicked is emitted for user actions and not for setChecked(), so building the row does not
    // trigger a source change before the downloader exists.
    for (QRadioButton *radio : {m_onlineRadio, m_builtInRadio, m_offlineRadio})
        connect(radio, &QRadioButton::clicked, this, [this] { applySourceMode(); });
    // Connected after buildBottomRow has loaded the stored value, so loading it does not write it
    // straight back.
    connect(m_notification, &QCheckBox::toggled, this, &FirmwareUpdateDialog::saveUpdateNotification);
    connect(m_downloader, &OnlinePackageDownloader::progressChanged, this,
            &FirmwareUpdateDialog::onDownloadProgress);
    connect(m_downloader, &OnlinePackageDownloader::finished, this,
            &FirmwareUpdateDialog::onDownloadFinished);
    if (m_configurator) {
        connect(m_configurator, &VnaAsyncConfigurator::connectionStateChanged, this,
                [this] { refreshDeviceVersion(); });
        connect(m_configurator, &VnaAsyncConfigurator::deviceInfoUpdated, this,
                [this] { refreshDeviceVersion(); });
        // These signals also arrive for firmware updates that this dialog did not start;
        // m_firmwareStageActive tells the two apart when the update finishes.
        connect(m_configurator, &VnaAsyncConfigurator::firmwareUpdateStarted, this,
                &FirmwareUpdateDialog::onFirmwareUpdateStarted);
        connect(m_configurator, &VnaAsyncConfigurator::firmwareUpdateProgress, this,
                [this](int percent, VnaAsyncConfigurator::FirmwareUpdateStage stage) {
                    onFirmwareUpdateProgress(percent, int(stage));
                });
        connect(m_configurator, &VnaAsyncConfigurator::firmwareUpdateFinished, this,
                &FirmwareUpdateDialog::onFirmwareUpdateFinished);
    }
    applySourceMode();
    refreshDeviceVersion();
}

// Tears down in a fixed order: signals, download, worker, staging, download folder. Disconnecting
// first keeps a cancelled download from calling onDownloadFinished on a dialog that is being
// destroyed.
FirmwareUpdateDialog::~FirmwareUpdateDialog()
{
    m_downloader->disconnect(this);
    m_downloader->cancel();
    // The worker may still be opening its file in the download folder: it ends before the folder
    // goes, or the folder would be left behind with what the worker wrote into it.
    delete m_downloader;
    // updateUpdateButton takes a null downloader as the sign that the dialog is going away and
    // returns.
    m_downloader = nullptr;
    // A package handed to Updrell stays for it; anything else staged goes with the dialog.
    if (!m_handedOver)
        m_staging->discard();
    m_downloadFolder.reset();
}

void FirmwareUpdateDialog::buildUi()
{
    setObjectName(QStringLiteral("FirmwareUpdateDialog"));
    QDialog::setWindowTitle(tr("Update")); // for the window system; the strip shows its own
    setWindowTitle(tr("Update"));
    setHeaderButton(Controls::DraggableDialogTitleBar::Close);
    setModal(false);
    // The size is fixed, so rows that come and go have to keep or swap their space; the spacers
    // and the retained sizes in the build functions see to that.
    setFixedSize(800, 520);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 42, 10, 10);
    layout->setSpacing(8);
    layout->addWidget(buildVersionTable());
    layout->addWidget(buildContentArea(), 1);
    layout->addLayout(buildSourceRow());
    layout->addWidget(buildLocalFileRow());
    layout->addLayout(buildBottomRow());
}

// "Info": the current and target versions of the GUI, the server and the firmware.
QWidget *FirmwareUpdateDialog::buildVersionTable()
{
    auto *device = new QGroupBox(tr("Info"), this);
    device->setObjectName(QStringLiteral("firmwareDeviceSection"));
    auto *grid = new QGridLayout(device);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(7);
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 3);
    grid->setColumnStretch(2, 3);
    const auto header = [device](const QString &text) {
        auto *label = new QLabel(text, device);
        label->setObjectName(QStringLiteral("firmwareTableHeader"));
        label->setAlignment(Qt::AlignCenter);
        return label;
    };
    grid->addWidget(header(tr("Current")), 0, 1);
    grid->addWidget(header(tr("Target")), 0, 2);
    const QStringList rows = {tr("Lumetra GUI"), tr("Server"), tr("Firmware")};
    // Temporary arrays let one loop build the three rows; the members below pick out the labels in
    // the same order as the row captions.
    QLabel *current[3];
    QLabel *target[3];
    for (int row = 0; row < 3; ++row) {
        auto *name = new QLabel(rows.at(row), device);
        name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(name, row + 1, 0);
        current[row] = new QLabel(QStringLiteral("-"), device);
        target[row] = new QLabel(QStringLiteral("-"), device);
        for (QLabel *label : {current[row], target[row]})
            label->setAlignment(Qt::AlignCenter);
        grid->addWidget(current[row], row + 1, 1);
        grid->addWidget(target[row], row + 1, 2);
    }
    m_guiCurrent = current[0];
    m_serverCurrent = current[1];
    m_firmwareCurrent = current[2];
    m_guiTarget = target[0];
    m_serverTarget = target[1];
    m_firmwareTarget = target[2];
    m_guiCurrent->setText(orDash(QCoreApplication::applicationVersion()));
    // Read once while the dialog is built. The firmware version, in contrast, follows the device
    // through refreshDeviceVersion.
    m_serverCurrent->setText(orDash(currentServerVersion(installationRoot())));
    return device;
}

// "Update Content": the log of the chosen package and the progress row below it.
QWidget *FirmwareUpdateDialog::buildContentArea()
{
    auto *container = new QWidget(this);
    auto *containerLayout = new QVBoxLayout(container);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    containerLayout->setSpacing(0);
    // The spacers are 8 and 20 pixels high, together the 28 pixels of the progress row. They are
    // hidden when the row is shown and the other way round, so the log keeps its height. A change
    // to one of the three heights needs a matching change in the others.
    m_topSpacer = new QWidget(container);
    m_topSpacer->setFixedHeight(8);
    containerLayout->addWidget(m_topSpacer);

    auto *content = new QGroupBox(tr("Update Content"), container);
    content->setObjectName(QStringLiteral("firmwareFileSection"));
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 9, 0, 9);
    // The verdict lives here for tests and styling; the log shows it to the user.
    m_validation = new QLabel(tr("No file selected."), this);
    m_validation->setObjectName(QStringLiteral("firmwareValidation"));
    m_validation->setProperty("validationKind", QStringLiteral("neutral"));
    m_validation->setWordWrap(true);
    m_validation->hide();
    m_statusLog = new QPlainTextEdit(content);
    m_statusLog->setObjectName(QStringLiteral("firmwareStatusLog"));
    m_statusLog->setReadOnly(true);
    contentLayout->addWidget(m_statusLog, 1);
    containerLayout->addWidget(content, 1);

    m_progressRow = new QWidget(container);
    m_progressRow->setFixedHeight(28);
    auto *progressLayout = new QHBoxLayout(m_progressRow);
    progressLayout->setContentsMargins(0, 3, 0, 3);
    m_stageLabel = new QLabel(tr("Preparing..."), m_progressRow);
    m_stageLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_progress = new QProgressBar(m_progressRow);
    m_progress->setObjectName(QStringLiteral("firmwareProgress"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_sizeLabel = new QLabel(m_progressRow);
    m_sizeLabel->setMinimumWidth(120);
    m_sizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    progressLayout->addWidget(m_stageLabel);
    progressLayout->addWidget(m_progress, 1);
    progressLayout->addWidget(m_sizeLabel);
    m_progressRow->hide();
    containerLayout->addWidget(m_progressRow);
    m_bottomSpacer = new QWidget(container);
    m_bottomSpacer->setFixedHeight(20);
    containerLayout->addWidget(m_bottomSpacer);
    return container;
}

// "Update to:" and the three package sources, with the download button of the online one.
QLayout *FirmwareUpdateDialog::buildSourceRow()
{
    auto *sourceRow = new QHBoxLayout;
    sourceRow->setSpacing(6);
    m_updateToLabel = new QLabel(tr("Update to:"), this);
    m_onlineRadio = new QRadioButton(tr("Online Download"), this);
    m_builtInRadio = new QRadioButton(tr("Use Built-in Firmware"), this);
    m_offlineRadio = new QRadioButton(tr("Import Offline Package"), this);
    // Offline is the starting source; the constructor's call to applySourceMode then shows its
    // placeholder text.
    m_offlineRadio->setChecked(true);
    auto *sources = new QButtonGroup(this);
    for (QRadioButton *radio : {m_onlineRadio, m_builtInRadio, m_offlineRadio})
        sources->addButton(radio);
    m_downloadButton = new QPushButton(tr("Download"), this);
    m_downloadButton->setObjectName(QStringLiteral("firmwareDownloadButton"));
    const QFontMetrics metrics(m_downloadButton->font());
    // Wide enough for both captions, so switching between them does not move the row. If the wider
    // caption takes 90 pixels the button gets 114; if it takes 60, the sum of 84 is raised to the
    // minimum of 100.
    m_downloadButton->setFixedWidth(qMax(100, qMax(metrics.horizontalAdvance(tr("Downloading...")),
                                                   metrics.horizontalAdvance(tr("Download"))) +
                                                  24));
    // The hidden button keeps its place in the row, so choosing another source does not shift the
    // layout.
    QSizePolicy keepSpace = m_downloadButton->sizePolicy();
    keepSpace.setRetainSizeWhenHidden(true);
    m_downloadButton->setSizePolicy(keepSpace);
    m_downloadButton->hide();
    sourceRow->addWidget(m_updateToLabel);
    sourceRow->addWidget(m_onlineRadio);
    sourceRow->addWidget(m_builtInRadio);
    sourceRow->addWidget(m_offlineRadio);
    sourceRow->addStretch();
    sourceRow->addWidget(m_downloadButton);
    return sourceRow;
}

QWidget *FirmwareUpdateDialog::buildLocalFileRow()
{
    m_localFileRow = new QWidget(this);
    // Keeps the space of the row while it is hidden, so the log area does not grow and shrink as
    // the source changes.
    QSizePolicy rowPolicy = m_localFileRow->sizePolicy();
    rowPolicy.setRetainSizeWhenHidden(true);
    m_localFileRow->setSizePolicy(rowPolicy);
    auto *fileLayout = new QHBoxLayout(m_localFileRow);
    fileLayout->setContentsMargins(0, 0, 0, 0);
    fileLayout->addWidget(new QLabel(tr("Local File:"), m_localFileRow));
    m_pathField = new QLineEdit(m_localFileRow);
    m_pathField->setObjectName(QStringLiteral("firmwareFilePath"));
    // Read-only, because a package is loaded through the file chooser or a download; typed text
    // would not pass through validatePackage.
    m_pathField->setReadOnly(true);
    fileLayout->addWidget(m_pathField, 1);
    m_browseButton = new QPushButton(tr("Browse"), m_localFileRow);
    m_browseButton->setObjectName(QStringLiteral("firmwareBrowseButton"));
    m_browseButton->setFixedWidth(100);
    fileLayout->addWidget(m_browseButton);
    return m_localFileRow;
}

// The notification switch, Update and Close.
QLayout *FirmwareUpdateDialog::buildBottomRow()
{
    auto *bottomRow = new QHBoxLayout;
    m_notification = new QCheckBox(tr("Update notification"), this);
    {
        m_notification->setChecked(
            readSetting(SettingsFile(applicationSettingsFilePath()), WindowSettings::UpdateNotification));
    }
    m_updateButton = new QPushButton(tr("Update"), this);
    m_updateButton->setObjectName(QStringLiteral("firmwareUpdateButton"));
    m_updateButton->setIcon(style()->standardIcon(QStyle::SP_VistaShield));
    m_updateButton->setIconSize(QSize(16, 16));
    m_updateButton->setFixedWidth(100);
    m_closeButton = new QPushButton(tr("Close"), this);
    m_closeButton->setObjectName(QStringLiteral("firmwareCloseButton"));
    m_closeButton->hide();
    bottomRow->addWidget(m_notification);
    bottomRow->addStretch();
    bottomRow->addWidget(m_updateButton);
    bottomRow->addWidget(m_closeButton);
    return bottomRow;
}

// The program folder's parent. It comes from m_programFolder and not straight from the application
// path, so a folder given to the constructor redirects the marker check and the version look-up
// too.
QString FirmwareUpdateDialog::installationRoot() const
{
    return QDir(m_programFolder).absoluteFilePath(QStringLiteral(".."));
}

QString FirmwareUpdateDialog::stagingRoot() const
{
    return m_staging->stagingRoot();
}

QString FirmwareUpdateDialog::stagingFolder() const
{
    return m_staging->stagingFolder();
}

// Tries two places in order and returns the first usable version, or a null string that orDash
// turns into a dash. A file that is missing, malformed or of another schema is skipped and does
// not end the search.
QString FirmwareUpdateDialog::currentServerVersion(const QString &installationRoot)
{
    const QDir root(QDir(installationRoot).absolutePath());
    for (const QString &candidate :
         {QStringLiteral("server/version.json"), QStringLiteral("Tessorad-Release/Windows/version.json")}) {
        QFile file(root.filePath(candidate));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Reads at most one mebibyte. A longer file is cut, so it normally fails to parse and the
        // next candidate is tried.
        const QJsonDocument document = QJsonDocument::fromJson(file.read(1024 * 1024));
        if (!document.isObject())
            continue;
        const QJsonObject object = document.object();
        const QJsonValue schema = object.value(QStringLiteral("SchemaVersion"));
        // A missing SchemaVersion counts as 0 and a value that is not a number as -1, so both are
        // skipped along with numbers other than 1.
        if ((schema.isUndefined() ? 0 : schema.toDouble(-1)) != 1)
            continue;
        const QString server = object.value(QStringLiteral("Server")).toString().trimmed();
        // REQUIRED_VERSION is a placeholder text and not a version, so it counts as no entry.
        if (server.isEmpty() || server == QLatin1String("REQUIRED_VERSION"))
            continue;
        return server;
    }
    return QString();
}

FirmwareUpdateDialog::Source FirmwareUpdateDialog::checkedSource() const
{
    if (m_onlineRadio->isChecked())
        return Source::Online;
    if (m_builtInRadio->isChecked())
        return Source::BuiltIn;
    return Source::Offline;
}

// Brings the dialog in line with the checked radio button. Switching sources loses nothing: the
// online and offline results are kept in their own members and shown again, while the built-in one
// is reloaded because it depends on the connected device.
void FirmwareUpdateDialog::applySourceMode()
{
    const Source source = checkedSource();
    m_localFileRow->setVisible(source == Source::Offline);
    m_downloadButton->setVisible(source == Source::Online);
    // A download goes on when the user looks at another source, so the button state is taken from
    // the downloader and not from the click that started it.
    if (m_downloader->isRunning()) {
        m_downloadButton->setEnabled(false);
        m_downloadButton->setText(tr("Downloading..."));
    } else {
        m_downloadButton->setEnabled(!m_busy);
        m_downloadButton->setText(tr("Download"));
    }
    updateDownloadProgress();
    switch (source) {
    case Source::Online:
        m_pathField->setText(QDir::toNativeSeparators(m_onlinePackagePath));
        // The placeholder appears just when the package is invalid and carries no error message of
        // its own.
        showPackage(m_onlinePackage, m_downloader->isRunning()
                                         ? tr("Downloading update package...")
                                         : tr("Click Download to retrieve the online update package."));
        break;
    case Source::BuiltIn:
        refreshBuiltInFirmware();
        break;
    case Source::Offline:
        m_pathField->setText(QDir::toNativeSeparators(m_localPackagePath));
        showPackage(m_offlinePackage, tr("Select a local Lumetra update package."));
        break;
    }
}

// Style sheet rules that select on a property are not re-evaluated when the property changes;
// unpolish and polish make the new look apply.
void FirmwareUpdateDialog::setValidationKind(const QString &kind)
{
    m_validation->setProperty("validationKind", kind);
    m_validation->style()->unpolish(m_validation);
    m_validation->style()->polish(m_validation);
}

// Sets m_activePackage and m_packageReady together, so the button logic does not see one without
// the other. An invalid package shows its own error, or the placeholder if it has none. The button
// is updated last, since that step may also write a hardware mismatch above the release notes.
void FirmwareUpdateDialog::showPackage(const UpdatePackageInfo &package, const QString &placeholder)
{
    m_activePackage = package;
    m_packageReady = package.valid;
    m_guiTarget->setText(orDash(package.guiVersion));
    m_serverTarget->setText(orDash(package.serverVersion));
    m_firmwareTarget->setText(orDash(package.firmwareVersion));
    if (package.valid) {
        // The names are joined in a fixed order; a package with server and firmware reads
        // "Components: Server, Firmware".
        QStringList names;
        if (package.hasGui)
            names << tr("Lumetra GUI");
        if (package.hasServer)
            names << tr("Server");
        if (package.hasFirmware)
            names << tr("Firmware");
        QString text = tr("Update package is valid. Components: %1").arg(names.join(QStringLiteral(", ")));
        if (!package.firmwareMagic.isEmpty())
            text += tr(". Firmware magic: %1").arg(package.firmwareMagic);
        m_validation->setText(text);
        setValidationKind(QStringLiteral("valid"));
        m_statusLog->setPlainText(package.releaseNotes);
        // The log now holds plain release notes, so the remembered mismatch is cleared. Without
        // this, showFirmwareMismatch would take the same mismatch as already shown and leave it
        // out for the new package.
        m_shownMismatch.clear();
    } else {
        setValidationMessage(false, package.errorMessage.isEmpty() ? placeholder : package.errorMessage);
    }
    updateUpdateButton();
}

// The hidden label takes the text each time, but the log does so just when no run is active and no
// package is ready. That keeps run messages and the release notes of a ready package from being
// overwritten.
void FirmwareUpdateDialog::setValidationMessage(bool valid, const QString &text)
{
    m_validation->setText(text);
    setValidationKind(valid ? QStringLiteral("valid") : QStringLiteral("invalid"));
    if (!m_busy && !m_packageReady)
        m_statusLog->setPlainText(text);
}

// Loads a package and files the result under its source. It reaches the display just when that
// source is still selected, so a download that ends while another source is open does not replace
// what the user sees.
void FirmwareUpdateDialog::validatePackage(const QString &path, bool fromOnline)
{
    // Update is switched off before loading starts, so the previous package cannot be installed in
    // the meantime.
    m_packageReady = false;
    updateUpdateButton();
    const UpdatePackageInfo result = UpdatePackageLoader::loadPackage(path, QString());
    if (fromOnline)
        m_onlinePackage = result;
    else
        m_offlinePackage = result;
    if (checkedSource() == (fromOnline ? Source::Online : Source::Offline)) {
        showPackage(result, QString());
    } else {
        // The result belongs to a source that is not on display, so readiness goes back to that of
        // the package still shown.
        m_packageReady = m_activePackage.valid;
        updateUpdateButton();
    }
}

// Opens the chooser in the folder of the path shown, or in the home folder when the field is
// empty.
void FirmwareUpdateDialog::onBrowseClicked()
{
    const QString current = m_pathField->text();
    const QString folder =
        current.isEmpty() ? QDir::homePath() : QFileInfo(QDir::fromNativeSeparators(current)).absolutePath();
    Controls::OpenFileDlg *chooser = Controls::OpenFileDlg::instance();
    // The chooser is a shared object and its callback may run after this dialog is gone, so the
    // callback holds a guarded pointer and checks it.
    QPointer<FirmwareUpdateDialog> self(this);
    chooser->show(
        0, folder, QStringLiteral("zip"),
        [self, chooser] {
            if (self)
                self->onLocalPackageChosen(chooser->selectedPath());
        },
        nullptr, true);
}

// An empty path leaves the earlier package and path as they are. Otherwise the path is stored
// before validation, so it stays visible even when the package turns out to be invalid.
void FirmwareUpdateDialog::onLocalPackageChosen(const QString &path)
{
    if (path.isEmpty())
        return;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    m_pathField->setText(QDir::toNativeSeparators(absolute));
    m_localPackagePath = absolute;
    validatePackage(absolute, false);
}

// Returns a null string without a connected device. Callers that need to know whether a device is
// there check the connection themselves.
QString FirmwareUpdateDialog::connectedHardwareId() const
{
    if (!m_configurator || !m_configurator->isConnected())
        return QString();
    const vna_device_info info = m_configurator->currentDeviceInfo();
    return latin1Field(info.hardware_revision, int(sizeof info.hardware_revision));
}

// For a program folder /opt/app/bin the metadata is /opt/app/firmware/version.json. The hardware
// ID goes into the load, so the result holds for the device connected now and has to be loaded
// again when that changes.
void FirmwareUpdateDialog::refreshBuiltInFirmware()
{
    m_packageReady = false;
    updateUpdateButton();
    const QString metadata =
        QDir::cleanPath(QDir(m_programFolder).absoluteFilePath(QStringLiteral("../firmware/version.json")));
    m_builtInPackage = UpdatePackageLoader::loadBuiltInFirmware(metadata, connectedHardwareId());
    if (checkedSource() == Source::BuiltIn)
        showPackage(m_builtInPackage, QString());
}

// Runs on connection changes, on new device info, on show and after a firmware update. Besides the
// version label it re-evaluates the Update button, since a package may match one device and not
// the next.
void FirmwareUpdateDialog::refreshDeviceVersion()
{
    if (m_configurator && m_configurator->isConnected()) {
        const vna_device_info info = m_configurator->currentDeviceInfo();
        m_firmwareCurrent->setText(
            orDash(latin1Field(info.firmware_revision, int(sizeof info.firmware_revision))));
    } else {
        m_firmwareCurrent->setText(QStringLiteral("-"));
    }
    // Skipped during a run: reloading would replace m_activePackage, from which the running update
    // still takes its file name.
    if (!m_busy && checkedSource() == Source::BuiltIn)
        refreshBuiltInFirmware();
    updateUpdateButton();
}

// An invalid package gives an empty list, which by itself keeps Update disabled.
QStringList FirmwareUpdateDialog::selectedComponents() const
{
    QStringList components;
    if (!m_activePackage.valid)
        return components;
    if (m_activePackage.hasGui)
        components << QStringLiteral("gui");
    if (m_activePackage.hasServer)
        components << QStringLiteral("server");
    if (m_activePackage.hasFirmware)
        components << QStringLiteral("firmware");
    return components;
}

// An empty result means there is nothing to object to. That includes having no device: Update may
// then be enabled, and checkFirmwareCompatibility asks for a connection on the click.
QString FirmwareUpdateDialog::firmwareMismatch() const
{
    if (!selectedComponents().contains(QStringLiteral("firmware")) || !m_configurator ||
        !m_configurator->isConnected())
        return QString();
    const QString hardware = connectedHardwareId();
    const QString magic = UpdatePackageLoader::firmwareMagicForHardware(hardware);
    // Hardware without a known magic counts as a mismatch; two empty values do not match each
    // other.
    if (!magic.isEmpty() && magic == m_activePackage.firmwareMagic)
        return QString();
    return tr("Firmware magic %1 does not match connected hardware %2.")
        .arg(m_activePackage.firmwareMagic, hardware);
}

// The one place that decides whether Update is enabled. It has to be called after a change to the
// busy state, the downloader, the active package or the device.
void FirmwareUpdateDialog::updateUpdateButton()
{
    if (!m_downloader) // being destroyed
        return;
    const QStringList components = selectedComponents();
    const QString mismatch = firmwareMismatch();
    m_updateButton->setEnabled(!m_busy && !m_downloader->isRunning() && m_packageReady &&
                               m_activePackage.valid && !components.isEmpty() && mismatch.isEmpty());
    showFirmwareMismatch(mismatch);
}

// A package that is valid but cannot go to this instrument says why Update stays disabled, on top
// of its release notes; the device may connect or change after the package was shown.
void FirmwareUpdateDialog::showFirmwareMismatch(const QString &mismatch)
{
    // The tooltip follows the mismatch at once, while the log is rewritten just when the text
    // differs from what it shows. Repeated device signals therefore do not reset the log, and
    // nothing is replaced during a run.
    m_updateButton->setToolTip(mismatch);
    if (mismatch == m_shownMismatch || m_busy || !m_packageReady || !m_activePackage.valid)
        return;
    m_shownMismatch = mismatch;
    m_statusLog->setPlainText(mismatch.isEmpty()
                                  ? m_activePackage.releaseNotes
                                  : mismatch + QStringLiteral("\n\n") + m_activePackage.releaseNotes);
}

// Checks the conditions again, since state may have changed after the button was last updated. The
// checks that can refuse come before setBusy(true), so a refusal leaves the dialog as it was.
void FirmwareUpdateDialog::onUpdateClicked()
{
    if (m_busy || m_downloader->isRunning() || !m_packageReady || !m_activePackage.valid) {
        updateUpdateButton();
        return;
    }
    // The list is kept for the whole run, so later stages do not depend on what the dialog shows
    // by then.
    m_runComponents = selectedComponents();
    if (m_runComponents.isEmpty())
        return;
    if (!checkFirmwareCompatibility())
        return;
    // An update of the firmware alone skips both the marker and the guard, since it replaces no
    // installed files.
    if (m_runComponents.contains(QStringLiteral("gui")) ||
        m_runComponents.contains(QStringLiteral("server"))) {
        if (!QFileInfo::exists(QDir(installationRoot()).filePath(InstallMarker))) {
            showErrorMessage(
                this, tr("Update"),
                tr("GUI/Server update is disabled in a development build. Run Lumetra from a packaged "
                   "installation."));
            return;
        }
        QString error;
        // Taken as the last check, directly before the busy state. From here on setBusy(false) is
        // what releases it, so a new early return placed after this point has to release the guard
        // itself.
        if (!InstanceContext::acquireSoftwareUpdateGuard(&error)) {
            showErrorMessage(this, tr("Update"), error);
            return;
        }
    }
    setBusy(true);
    runStagedUpdate();
}

// Asks for a connected device as soon as firmware is among the components; a package without
// firmware passes at once. Unlike firmwareMismatch it tells the user the reason in a message box.
bool FirmwareUpdateDialog::checkFirmwareCompatibility()
{
    if (!selectedComponents().contains(QStringLiteral("firmware")))
        return true;
    if (!m_configurator || !m_configurator->isConnected()) {
        showWarningMessage(this, tr("Update"), tr("Please connect a device before updating firmware."));
        return false;
    }
    // The built-in package was loaded with the hardware ID of the connected device, so its valid
    // flag decides here.
    if (checkedSource() == Source::BuiltIn)
        return m_activePackage.valid;
    const QString hardware = connectedHardwareId();
    const QString magic = UpdatePackageLoader::firmwareMagicForHardware(hardware);
    if (magic.isEmpty() || magic != m_activePackage.firmwareMagic) {
        showErrorMessage(this, tr("Update"),
                         tr("Firmware magic %1 does not match connected hardware %2.")
                             .arg(m_activePackage.firmwareMagic, hardware));
        return false;
    }
    return true;
}

void FirmwareUpdateDialog::appendLog(const QString &line)
{
    m_statusLog->appendPlainText(line);
}

// Expects the busy state to be set. Firmware goes before the software because the hand-over ends
// in quitting the application, after which nobody would be left to follow the firmware update.
void FirmwareUpdateDialog::runStagedUpdate()
{
    const bool needsSoftware =
        m_runComponents.contains(QStringLiteral("gui")) || m_runComponents.contains(QStringLiteral("server"));
    QString error;
    if (!stagePackage(&error)) {
        // Removes what was staged so far, then ends the busy state, which also gives up the guard
        // taken in onUpdateClicked.
        m_staging->discard();
        setBusy(false);
        showErrorMessage(this, tr("Update"), error);
        return;
    }
    qInfo().noquote() << "[Update] Validated package staged.";
    appendLog(QStringLiteral("[Update] Validated package staged."));
    if (m_runComponents.contains(QStringLiteral("firmware"))) {
        // Both flags are set before the update starts, because onFirmwareUpdateFinished reads them
        // to decide whose update ended and what comes next.
        m_continueWithSoftware = needsSoftware;
        m_firmwareStageActive = true;
        // The file is read from the staging folder and not from the chosen package. The
        // configurator is non-null here because checkFirmwareCompatibility has passed.
        m_configurator->startFirmwareUpdate(QDir(stagingRoot()).filePath(m_activePackage.firmwareFile),
                                            FirmwareTimeoutMs);
    } else {
        startMaintenanceHandOver();
    }
}

// May be the first sign of a run when the update was started elsewhere; setBusy then locks this
// dialog too. For its own run the busy state is merely confirmed.
void FirmwareUpdateDialog::onFirmwareUpdateStarted(const QString &currentVersion)
{
    setBusy(true);
    appendLog(QStringLiteral("[Update] Current firmware: %1").arg(currentVersion));
    appendLog(QStringLiteral("[Update] Checking SCPI update capability..."));
}

void FirmwareUpdateDialog::onFirmwareUpdateProgress(int percent, int stage)
{
    using Stage = VnaAsyncConfigurator::FirmwareUpdateStage;
    // A download of unknown size leaves the bar with a 0 to 0 range, so the range is set again
    // before the value. The percentage is clamped: 104 shows as 100.
    m_progress->setRange(0, 100);
    m_progress->setValue(qBound(0, percent, 100));
    switch (Stage(stage)) {
    case Stage::WritingFirmware:
        m_stageLabel->setText(tr("Writing firmware..."));
        break;
    case Stage::WaitingForRestart:
        m_stageLabel->setText(tr("Restarting device..."));
        break;
    case Stage::Reconnecting:
        m_stageLabel->setText(tr("Reconnecting..."));
        break;
    case Stage::VerifyingVersion:
        m_stageLabel->setText(tr("Verifying..."));
        break;
    }
}

// Handles three endings: a failure, a success of an update started elsewhere, and a success of
// this dialog's own stage, which may go on to the software.
void FirmwareUpdateDialog::onFirmwareUpdateFinished(bool success, const QString &previousVersion,
                                                    const QString &currentVersion, const QString &message)
{
    // When the software part follows, the busy state is kept. Clearing it would release the update
    // guard and unlock the controls between the two stages.
    if (!(success && m_firmwareStageActive && m_continueWithSoftware))
        setBusy(false);
    if (!success) {
        // The flag is saved before it is reset, because the staged package is discarded just when
        // the failed update was this dialog's own. The software part is dropped as well, so no GUI
        // or server files are replaced after a failed firmware update.
        const bool ours = m_firmwareStageActive;
        m_firmwareStageActive = false;
        m_continueWithSoftware = false;
        m_progress->setRange(0, 100);
        m_progress->setValue(0);
        qWarning().noquote() << "[Update] Update failed:" << message;
        appendLog(QStringLiteral("[Update] Update failed: %1").arg(message));
        if (ours)
            m_staging->discard();
        showErrorMessage(this, tr("Update"), message);
        refreshDeviceVersion();
        return;
    }
    m_progress->setRange(0, 100);
    m_progress->setValue(100);
    m_stageLabel->setText(tr("Completed"));
    // setBusy(false) above may have hidden the progress row, so it is shown again with the spacers
    // hidden to present the completed state.
    m_progressRow->show();
    m_topSpacer->hide();
    m_bottomSpacer->hide();
    const QString line = QStringLiteral("[Update] Device reconnected. Firmware update completed: %1 -> %2")
                             .arg(previousVersion, currentVersion);
    qInfo().noquote() << line;
    appendLog(line);
    // The update was started elsewhere: there is no staged package and no follow-up, just a new
    // version to show.
    if (!m_firmwareStageActive) {
        refreshDeviceVersion();
        return;
    }
    m_firmwareStageActive = false;
    if (m_continueWithSoftware) {
        // Reset before the hand-over, so a later firmware signal cannot start the hand-over a
        // second time.
        m_continueWithSoftware = false;
        appendLog(QStringLiteral("[Update] Firmware completed. Continuing GUI/Server maintenance..."));
        startMaintenanceHandOver();
        refreshDeviceVersion();
    } else {
        showInformationMessage(
            this, tr("Update"),
            tr("Firmware update completed successfully.\nCurrent version: %1").arg(currentVersion));
        refreshDeviceVersion();
    }
}

// Switches the controls between a run and idle. Going idle also releases the software update
// guard, so each failure path that calls setBusy(false) frees it; a successful hand-over does not
// call it and keeps the guard.
void FirmwareUpdateDialog::setBusy(bool value)
{
    // A run enters the busy state once; the firmware stage and the hand-over only confirm it.
    const bool entering = value && !m_busy;
    // Set before the rest because updateDownloadProgress and updateUpdateButton read it; with the
    // old value, updateDownloadProgress below would return without restoring the row.
    m_busy = value;
    if (!value)
        InstanceContext::releaseSoftwareUpdateGuard();
    m_browseButton->setEnabled(!value);
    for (QRadioButton *radio : {m_onlineRadio, m_builtInRadio, m_offlineRadio})
        radio->setEnabled(!value);
    m_downloadButton->setEnabled(!value && !m_downloader->isRunning());
    m_closeButton->setEnabled(!value);
    m_progressRow->setVisible(value);
    // The spacers take the place of the progress row, so the overall height stays the same.
    m_topSpacer->setVisible(!value);
    m_bottomSpacer->setVisible(!value);
    if (value) {
        m_stageLabel->setText(tr("Preparing..."));
        m_sizeLabel->clear();
        m_progress->setRange(0, 100);
        m_progress->setValue(0);
        if (entering)
            appendLog(QStringLiteral("[Update] Preparing update..."));
    } else {
        m_progress->setRange(0, 100);
        // When idle, the row goes back to the download: it shows a running or failed one if the
        // online source is selected and is hidden otherwise.
        updateDownloadProgress();
    }
    updateUpdateButton();
}

// A run cannot be interrupted by closing the window: the event is refused and the reason is shown.
// Otherwise staged files are removed before the base class closes the dialog.
void FirmwareUpdateDialog::closeEvent(QCloseEvent *event)
{
    if (m_busy) {
        event->ignore();
        showInformationMessage(
            this, tr("Update"),
            tr("The update is running and cannot be cancelled. Keep this window open until it "
               "finishes."));
        return;
    }
    // Nothing staged is needed once the window goes; a package handed over has quit us already.
    if (!m_handedOver)
        m_staging->discard();
    Controls::DraggableFramelessDialog::closeEvent(event);
}

void FirmwareUpdateDialog::showEvent(QShowEvent *event)
{
    Controls::DraggableFramelessDialog::showEvent(event);
    // Measured on the first show, using the fonts the labels have then, and done just once; later
    // shows refresh the device version alone.
    if (!m_layoutInitialised) {
        m_layoutInitialised = true;
        int width = QFontMetrics(m_updateToLabel->font()).horizontalAdvance(m_updateToLabel->text());
        const QFontMetrics stageMetrics(m_stageLabel->font());
        for (const QString &text : qAsConst(m_stageTexts))
            width = qMax(width, stageMetrics.horizontalAdvance(text));
        // The widest stage text sets the width, with 12 pixels to spare, so the bar beside it does
        // not jump when the stage changes.
        m_stageLabel->setFixedWidth(width + 12);
        // The source row keeps its captions whole: "Update to:" takes only its own width, as the
        // widest stage text would squeeze the three sources in larger fonts.
        m_updateToLabel->setFixedWidth(
            QFontMetrics(m_updateToLabel->font()).horizontalAdvance(m_updateToLabel->text()) + 4);
        // The dialog's width is fixed; in a wide font the source captions get a point smaller
        // until the row fits, rather than being cut.
        const auto rowWidth = [this] {
            // The row has six items: the label, three radio buttons, the stretch and the download
            // button. That makes five gaps of 6 pixels, or 30 in total.
            int needed = m_updateToLabel->width() + m_downloadButton->width() + 6 * 5;
            for (QRadioButton *radio : {m_onlineRadio, m_builtInRadio, m_offlineRadio})
                needed += radio->sizeHint().width();
            return needed;
        };
        // The layout has margins of 10 pixels left and right, so 780 of the fixed 800 pixels are
        // left for the row.
        const int available = QWidget::width() - 20;
        QFont font = m_onlineRadio->font();
        // Goes down in steps of half a point: 9 becomes 8.5, then 8, and so on until the row fits
        // or 7 is reached. A font set in pixels reports a point size of -1, so the loop leaves it
        // alone.
        while (rowWidth() > available && font.pointSizeF() > 7.0) {
            font.setPointSizeF(font.pointSizeF() - 0.5);
            for (QRadioButton *radio : {m_onlineRadio, m_builtInRadio, m_offlineRadio})
                radio->setFont(font);
        }
        // With the final font known, the minimum width stops the layout from squeezing a caption.
        for (QRadioButton *radio : {m_onlineRadio, m_builtInRadio, m_offlineRadio})
            radio->setMinimumWidth(radio->sizeHint().width());
    }
    refreshDeviceVersion();
}

// ---- staging and hand-over -------------------------------------------------------------------

bool FirmwareUpdateDialog::stagePackage(QString *error)
{
    return m_staging->stage(m_activePackage, checkedSource() == Source::BuiltIn, error);
}

// Common ending for a hand-over that did not come about. Staging is removed and the dialog
// unlocked before the message appears, so the user can try again after closing it.
void FirmwareUpdateDialog::failHandOver(const QString &message)
{
    m_staging->discard();
    setBusy(false);
    showErrorMessage(this, tr("Update"), message);
}

// Called directly for a software-only package, or after the firmware stage. It starts the external
// process and returns; the outcome arrives through onMaintenanceReadyPoll.
void FirmwareUpdateDialog::startMaintenanceHandOver()
{
    if (!m_runComponents.contains(QStringLiteral("gui")) &&
        !m_runComponents.contains(QStringLiteral("server")))
        return;
    setBusy(true);
    const QString root = installationRoot();
    const QString executable = maintenanceExecutablePath(stagingRoot(), root, m_runComponents);
    // Checked again although onUpdateClicked did so, because a firmware stage may have run since
    // the click.
    if (!QFileInfo::exists(QDir(root).filePath(InstallMarker))) {
        failHandOver(tr("Software replacement is disabled in a development build. Test it from a packaged "
                        "installation."));
        return;
    }
    if (!QFileInfo(executable).isFile()) {
        failHandOver(tr("The package maintenance executable is missing."));
        return;
    }
    // The folder has to exist before the process starts, as the ready file is expected in it.
    QDir().mkpath(m_staging->controlFolder());

    MaintenanceHandOverInput input;
    input.stagingRoot = stagingRoot();
    input.controlFolder = m_staging->controlFolder();
    input.installationRoot = root;
    input.maintenanceExecutable = executable;
    // The ID of this process is handed over along with the marker, lock and admission token, so
    // that the other process can relate to this instance.
    input.processId = QCoreApplication::applicationPid();
    input.components = m_runComponents;
    input.updateMarker = InstanceContext::updateMarkerPath();
    input.maintenanceLock = InstanceContext::maintenanceLockPath();
    input.admissionToken = InstanceContext::updateAdmissionToken();
    input.hasDevice = InstanceContext::hasDeviceSelection();
    input.deviceSerial = InstanceContext::deviceSerial();
    input.deviceDriver = InstanceContext::deviceDriver();
    const MaintenanceCommand command = maintenanceCommand(input);
    qInfo().noquote() << "[Update] Starting maintenance:" << command.program
                      << command.arguments.join(QLatin1Char(' '));
    // Started detached, since the process has to go on after this application has quit.
    if (!QProcess::startDetached(command.program, command.arguments, command.workingDirectory)) {
        failHandOver(tr("Unable to start the maintenance process."));
        return;
    }
    m_readyFile = QDir(input.controlFolder).filePath(QStringLiteral("ready.json"));
    // A timer from an earlier attempt is replaced. The attempt count is a property of the timer,
    // so a new timer starts again at zero.
    if (m_readyTimer)
        m_readyTimer->deleteLater();
    m_readyTimer = new QTimer(this);
    m_readyTimer->setProperty("attempts", 0);
    m_readyTimer->setInterval(ReadyPollMs);
    connect(m_readyTimer, &QTimer::timeout, this, &FirmwareUpdateDialog::onMaintenanceReadyPoll);
    m_readyTimer->start();
}

// Looks for the ready file before it checks the count, so a file that shows up on the 100th tick
// is still accepted.
void FirmwareUpdateDialog::onMaintenanceReadyPoll()
{
    QTimer *timer = m_readyTimer;
    if (!timer)
        return;
    const int attempts = timer->property("attempts").toInt() + 1;
    timer->setProperty("attempts", attempts);
    if (QFileInfo::exists(m_readyFile)) {
        timer->stop();
        // From here on the staged package belongs to Updrell; the update guard stays for it too.
        m_handedOver = true;
        m_staging->handOver();
        // The server is stopped before its files are replaced, and its health monitoring is ended
        // ahead of it.
        if (m_serverManager) {
            m_serverManager->stopHealthMonitoring();
            m_serverManager->stopServer();
        }
        qInfo().noquote() << "[Update] Maintenance is ready. Closing Lumetra to install software...";
        appendLog(QStringLiteral("[Update] Maintenance is ready. Closing Lumetra to install software..."));
        // The quit is posted with a short delay, so this handler returns to the event loop first.
        // The dialog stays busy until then, which keeps the controls locked.
        QTimer::singleShot(100, qApp, [] { QCoreApplication::quit(); });
        return;
    }
    if (attempts >= ReadyPollAttempts) {
        timer->stop();
        failHandOver(tr("Maintenance ready handshake timed out."));
    }
}

// ---- online source ---------------------------------------------------------------------------

QString FirmwareUpdateDialog::onlinePackageUrl() const
{
    const SettingsFile settings(applicationSettingsFilePath());
    const QString url = readSetting(settings, WindowSettings::UpdateUrl).trimmed();
    if (!url.isEmpty())
        return url;
    QString base = readSetting(settings, WindowSettings::UpdateBaseUrl).trimmed();
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    QString product = readSetting(settings, WindowSettings::UpdatePackageName).trimmed();
    if (product.isEmpty())
        product = QStringLiteral("Lumetra");
    return base + QStringLiteral("linux-x86_64/") + currentReleaseVariant().language + QLatin1Char('/') +
           product + QStringLiteral(".zip");
}

// Forgets the previous online package first, so a failed attempt cannot leave an older download
// installable. It does nothing while a run or another download is active.
void FirmwareUpdateDialog::startOnlineDownload()
{
    if (m_busy || m_downloader->isRunning())
        return;
    m_onlinePackage = UpdatePackageInfo();
    m_onlinePackagePath.clear();
    if (checkedSource() == Source::Online)
        showPackage(m_onlinePackage, tr("Downloading update package..."));
    const QString url = onlinePackageUrl();
    const QUrl parsed(url, QUrl::TolerantMode);
    const QString scheme = parsed.scheme().toLower();
    // Other schemes, such as file, are refused here before a folder is created or the downloader
    // is started.
    if (!parsed.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        m_downloadFailed = true;
        updateDownloadProgress();
        setValidationMessage(false, tr("The CORVANE online update URL configuration is invalid."));
        return;
    }
    // Releasing the old QTemporaryDir deletes the previous download. Its package data and path
    // were cleared above, so nothing in the dialog points into the removed folder.
    m_downloadFolder.reset();
    auto folder =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/Lumetra-download-XXXXXX"));
    if (!folder->isValid()) {
        m_downloadFailed = true;
        updateDownloadProgress();
        setValidationMessage(false, tr("Unable to create the download directory."));
        return;
    }
    // Kept as a member because the folder is deleted along with the object; the downloaded package
    // has to stay until it has been staged.
    m_downloadFolder = std::move(folder);
    // Resets the state of an earlier attempt. Without this, updateDownloadProgress would go on
    // showing the failure while the new download runs.
    m_downloadFailed = false;
    m_bytesReceived = 0;
    m_bytesTotal = 0;
    // Browse is locked as well, so no local package is loaded while the download runs.
    m_browseButton->setEnabled(false);
    m_downloadButton->setEnabled(false);
    m_browseButton->setText(tr("Downloading..."));
    m_downloadButton->setText(tr("Downloading..."));
    setValidationMessage(false, tr("Downloading update package from %1").arg(url));
    QString error;
    const QString target = QDir(m_downloadFolder->path()).filePath(QStringLiteral("online-update.zip"));
    // A start that fails at once is put back here by hand, with the buttons and the error set as
    // onDownloadFinished does for later failures.
    if (!m_downloader->start(url, target, &error)) {
        m_downloadFailed = true;
        m_onlinePackage = UpdatePackageInfo();
        m_onlinePackage.errorMessage = tr("Online update download failed: %1").arg(error);
        m_browseButton->setEnabled(!m_busy);
        m_downloadButton->setEnabled(!m_busy);
        m_browseButton->setText(tr("Browse"));
        m_downloadButton->setText(tr("Download"));
        if (checkedSource() == Source::Online)
            showPackage(m_onlinePackage, QString());
    }
    updateDownloadProgress();
    updateUpdateButton();
}

void FirmwareUpdateDialog::onDownloadProgress(qint64 received, qint64 total)
{
    m_bytesReceived = received;
    m_bytesTotal = total;
    updateDownloadProgress();
}

// The buttons stay disabled if a firmware update started elsewhere has made the dialog busy in the
// meantime.
void FirmwareUpdateDialog::onDownloadFinished(bool success, const QString &errorMessage)
{
    m_browseButton->setEnabled(!m_busy);
    m_browseButton->setText(tr("Browse"));
    m_downloadButton->setEnabled(!m_busy);
    m_downloadButton->setText(tr("Download"));
    if (success) {
        m_downloadFailed = false;
        updateDownloadProgress();
        // Has to name the same file that startOnlineDownload gave the downloader. The path is
        // stored just on success, so a failed download leaves it empty.
        m_onlinePackagePath = QDir(m_downloadFolder->path()).filePath(QStringLiteral("online-update.zip"));
        if (checkedSource() == Source::Online)
            m_pathField->setText(QDir::toNativeSeparators(m_onlinePackagePath));
        validatePackage(m_onlinePackagePath, true);
        return;
    }
    m_downloadFailed = true;
    m_onlinePackage = UpdatePackageInfo();
    m_onlinePackage.errorMessage = tr("Online update download failed: %1").arg(errorMessage);
    if (checkedSource() == Source::Online)
        showPackage(m_onlinePackage, QString());
    updateDownloadProgress();
    updateUpdateButton();
}

// While a run is active the progress row belongs to it, so download updates are not drawn.
// Otherwise the row appears for the online source during a download or after a failed one; the
// failure stays visible until the next start.
void FirmwareUpdateDialog::updateDownloadProgress()
{
    if (m_busy)
        return;
    const bool show = checkedSource() == Source::Online && (m_downloader->isRunning() || m_downloadFailed);
    m_progressRow->setVisible(show);
    m_topSpacer->setVisible(!show);
    m_bottomSpacer->setVisible(!show);
    if (!show)
        return;
    if (m_downloadFailed) {
        m_stageLabel->setText(tr("Download failed"));
        m_progress->setRange(0, 100);
        m_progress->setValue(0);
        m_sizeLabel->clear();
        return;
    }
    m_stageLabel->setText(tr("Downloading update package..."));
    if (m_bytesTotal > 0) {
        m_progress->setRange(0, 100);
        // Multiplied before dividing, as integer division would otherwise give 0 until the end: 3
        // of 8 bytes is 300 / 8, shown as 37.
        m_progress->setValue(int(m_bytesReceived * 100 / m_bytesTotal));
        m_sizeLabel->setText(
            QStringLiteral("%1 / %2").arg(formatByteSize(m_bytesReceived), formatByteSize(m_bytesTotal)));
    } else {
        // The total size is not known, so a 0 to 0 range turns the bar into a busy indicator and
        // the label shows just the received amount.
        m_progress->setRange(0, 0);
        m_sizeLabel->setText(formatByteSize(m_bytesReceived));
    }
}

// Stored as soon as the box is toggled, so the choice does not depend on how the dialog is closed.
void FirmwareUpdateDialog::saveUpdateNotification(bool checked)
{
    SettingsFile settings(applicationSettingsFilePath());
    storeSetting(settings, WindowSettings::UpdateNotification, checked);
}
