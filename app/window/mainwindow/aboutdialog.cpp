/*
 * Shows name and value rows in a fixed-size window. The program, server and revision texts are
 * read once in the constructor, while the device, UID, hardware and firmware rows are filled again
 * by refreshDeviceRows when the configurator reports a change and when the dialog is shown. Row
 * values go through setValueText, which puts a dash where there is nothing to show. The server
 * version comes from a JSON file looked up below the installation root.
 */
#include "mainwindow/aboutdialog.h"

#include "device/vnaasyncconfigurator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

#ifndef LUMETRA_SOURCE_REVISION
// Keeps the file compiling when the build defines no revision.
#define LUMETRA_SOURCE_REVISION ""
#endif

namespace {

// The device block holds fixed-size character arrays, and a full one may have no terminating zero.
// The length is therefore capped at the array size: a 16-byte field with 16 characters gives 16
// and reads no further.
QString latin1Field(const char *field, int size)
{
    return QString::fromLatin1(field, int(qstrnlen(field, uint(size))));
}

} // namespace

AboutDialog::AboutDialog(VnaAsyncConfigurator *configurator, QWidget *parent, const QString &installationRoot)
    : Controls::DraggableFramelessDialog(parent), m_configurator(configurator)
{
    setObjectName(QStringLiteral("AboutDialog"));
    setWindowTitle(tr("About"));
    setHeaderButton(Controls::DraggableDialogTitleBar::Close);
    setModal(false);
    // The grid is laid on the dialog itself, so its top margin has to clear the title bar. With
    // the fallback height of 35 the window is 275 high and the rows start at 45.
    const auto *bar = findChild<Controls::DraggableDialogTitleBar *>();
    const int titleHeight = bar ? bar->titleHeight() : 35;
    setFixedSize(320, titleHeight + 240);

    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(20, titleHeight + 10, 20, 14);
    m_grid->setHorizontalSpacing(14);
    m_grid->setVerticalSpacing(0);
    m_grid->setColumnMinimumWidth(0, 84);
    m_grid->setColumnStretch(1, 1);

    const QString version = QCoreApplication::applicationVersion().trimmed();
    addRow(tr("Suite"), version);
    m_device = addRow(tr("Device"), QString());
    m_uid = addRow(tr("UID"), QString());
    m_hardware = addRow(tr("Hardware"), QString());
    addRow(tr("GUI"), version);
    addRow(tr("Server"),
           installationRoot.isEmpty() ? readServerVersion() : readServerVersion(installationRoot));
    m_firmware = addRow(tr("Firmware"), QString());
    addRow(tr("Revision"), sourceRevision());

    // A null configurator is allowed: nothing is connected, and refreshDeviceRows then shows
    // dashes.
    if (configurator) {
        connect(configurator, &VnaAsyncConfigurator::connectionStateChanged, this,
                &AboutDialog::refreshDeviceRows);
        connect(configurator, &VnaAsyncConfigurator::deviceInfoUpdated, this,
                &AboutDialog::refreshDeviceRows);
    }
    refreshDeviceRows();
}

QString AboutDialog::sourceRevision()
{
    return QString::fromLatin1(LUMETRA_SOURCE_REVISION).trimmed();
}

QLabel *AboutDialog::addRow(const QString &name, const QString &value)
{
    // An empty QGridLayout already counts one row, so the first pair lands in row 1 and later
    // calls append below it. The order of the addRow calls is the order on screen.
    const int row = m_grid->rowCount();
    auto *nameLabel = new QLabel(name, this);
    nameLabel->setObjectName(QStringLiteral("aboutNameLabel"));
    auto *valueLabel = new QLabel(this);
    valueLabel->setObjectName(QStringLiteral("aboutValueLabel"));
    for (QLabel *l : {nameLabel, valueLabel}) {
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        l->setFixedHeight(27);
    }
    // With the Ignored policy a long value is cut off at the column instead of asking for more
    // width than the fixed-size window has.
    valueLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_grid->addWidget(nameLabel, row, 0);
    m_grid->addWidget(valueLabel, row, 1);
    setValueText(valueLabel, value);
    return valueLabel;
}

void AboutDialog::setValueText(QLabel *label, const QString &text)
{
    const QString trimmed = text.trimmed();
    label->setText(trimmed.isEmpty() ? QStringLiteral("-") : trimmed);
}

void AboutDialog::refreshDeviceRows()
{
    // The QPointer turns null when the configurator is destroyed, so that case reads as
    // disconnected too.
    if (!m_configurator || !m_configurator->isConnected()) {
        for (QLabel *l : {m_device, m_uid, m_hardware, m_firmware})
            setValueText(l, QString());
        return;
    }
    const vna_device_info info = m_configurator->currentDeviceInfo();
    setValueText(m_device, latin1Field(info.model, sizeof(info.model)));
    setValueText(m_uid, latin1Field(info.serial, sizeof(info.serial)));
    setValueText(m_hardware, latin1Field(info.hardware_revision, sizeof(info.hardware_revision)));
    setValueText(m_firmware, latin1Field(info.firmware_revision, sizeof(info.firmware_revision)));
}

void AboutDialog::showEvent(QShowEvent *event)
{
    // Runs before the base class handles the event, so the rows are current when the window
    // appears.
    refreshDeviceRows();
    Controls::DraggableFramelessDialog::showEvent(event);
}

QString AboutDialog::readServerVersion()
{
    return readServerVersion(
        QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath());
}

// Tries the candidates in order. A file that is absent, malformed, of another schema or without a
// usable version only moves the search on to the next one; an empty result means that none
// qualified.
QString AboutDialog::readServerVersion(const QString &baseFolder)
{
    const QDir base(baseFolder);
    for (const char *candidate : {"server/version.json", "Tessorad-Release/Windows/version.json"}) {
        QFile file(base.filePath(QLatin1String(candidate)));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            continue;
        const QJsonObject root = document.object();
        // toInt(0) turns a missing or non-numeric schema entry into 0, which is rejected like a
        // different schema number.
        if (root.value("SchemaVersion").toInt(0) != 1)
            continue;
        const QString version = root.value("Server").toString().trimmed();
        if (version.isEmpty() || version == QLatin1String("REQUIRED_VERSION"))
            continue;
        return version;
    }
    return QString();
}
