/*
 * Runs the server program once in its discovery mode, turns its JSON output into a device list,
 * and turns that list into menu entries with text and enabled state. A run goes from start()
 * through onReadyRead(), which gathers standard output under a byte limit, to onFinished(), which
 * hands it to parseDiscoveryOutput(). Timeout, too much output and a failed launch go through
 * abort() instead. Both paths report through the finished signal, and m_aborted keeps a run from
 * reporting twice. The parsing and menu functions hold no state and don't depend on a running
 * process.
 */
#include "runtime/devicediscovery.h"

#include "runtime/externalprocessmanager.h"
#include "runtime/instancecontext.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTimer>
#include <QtDebug>

namespace DeviceDiscoveryText {
QString discovering()
{
    // Translated on each call, not kept in a static, so the text follows the translator installed
    // at that moment.
    return QCoreApplication::translate("DeviceConnectMenu", "Discovering devices...");
}
QString unableToDiscover()
{
    return QCoreApplication::translate("DeviceConnectMenu", "Unable to discover devices");
}
QString tooMuchData()
{
    return QCoreApplication::translate("DeviceConnectMenu", "Device discovery returned too much data.");
}
QString timedOut()
{
    return QCoreApplication::translate("DeviceConnectMenu", "Device discovery timed out");
}
QString invalidList()
{
    return QCoreApplication::translate("DeviceConnectMenu", "The Server returned an invalid device list.");
}
QString discoveryFailed()
{
    return QCoreApplication::translate("DeviceConnectMenu", "Server discovery failed.");
}
QString noDevices()
{
    return QCoreApplication::translate("DeviceConnectMenu", "No devices found");
}
} // namespace DeviceDiscoveryText

namespace {
// Leaves ok at its default; only the success path of parseDiscoveryOutput() sets it.
DeviceDiscoveryResult failure(const QString &title, const QString &detail)
{
    DeviceDiscoveryResult result;
    result.title = title;
    result.detail = detail;
    return result;
}
} // namespace

// The order of the checks decides the message: size, JSON validity, reported error or exit code,
// then the device array. Empty output with exit code 1 therefore reads as an invalid list, while
// {"error":"x"} fails with detail "x" even when the exit code is 0.
DeviceDiscoveryResult parseDiscoveryOutput(const QByteArray &output, int exitCode)
{
    using namespace DeviceDiscoveryText;
    if (output.size() > maxDiscoveryOutputBytes)
        return failure(unableToDiscover(), tooMuchData());
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(output, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return failure(unableToDiscover(), invalidList());
    const QJsonObject root = document.object();
    const QJsonValue error = root.value(QStringLiteral("error"));
    if (exitCode != 0 || (error.isString() && !error.toString().isEmpty()))
        return failure(unableToDiscover(), error.isString() ? error.toString() : discoveryFailed());
    const QJsonValue devices = root.value(QStringLiteral("devices"));
    if (!devices.isArray())
        return failure(unableToDiscover(), invalidList());

    DeviceDiscoveryResult result;
    result.ok = true;
    // An element that isn't an object converts to an empty one, so its serial is empty and it is
    // skipped below without failing the whole list.
    for (const QJsonValue &value : devices.toArray()) {
        const QJsonObject element = value.toObject();
        DiscoveredDevice device;
        device.serial = element.value(QStringLiteral("serial")).toString().trimmed();
        device.driver = element.value(QStringLiteral("driver")).toString().trimmed();
        // Serial and driver together identify a device in the menu code, so an element without
        // both is unusable.
        if (device.serial.isEmpty() || device.driver.isEmpty())
            continue;
        device.model = element.value(QStringLiteral("model")).toString();
        const QJsonValue online = element.value(QStringLiteral("online"));
        // Keeps "said to be online" apart from "said nothing": without a boolean "online" the
        // device counts as online, but presenceReported is false.
        device.presenceReported = online.isBool();
        device.online = online.toBool(true);
        device.busy = element.value(QStringLiteral("busy")).toBool(false);
        result.devices.append(device);
    }
    // A missing or non-array "warnings" converts to an empty array, so warnings are optional.
    for (const QJsonValue &warning : root.value(QStringLiteral("warnings")).toArray()) {
        if (warning.isString() && !warning.toString().isEmpty())
            result.warnings.append(warning.toString());
    }
    return result;
}

// Menus take a single & as a mnemonic marker, so "A&B" must become "A&&B" to show as written. Not
// idempotent: a second pass would double the signs again.
QString escapeMenuText(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
    return escaped;
}

// Keeps the discovery order and adds the current device at the end if discovery didn't list it. A
// failed result with no devices thus still yields the current device.
QVector<DeviceMenuEntry>
deviceMenuEntries(const DeviceDiscoveryResult &result, const QString &currentSerial,
                  const QString &currentDriver, bool connected,
                  const std::function<bool(const QString &, const QString &)> &profileAvailable)
{
    // An empty profileAvailable selects the InstanceContext check; a supplied one replaces it
    // entirely.
    const auto available = [&profileAvailable](const QString &serial, const QString &driver) {
        return profileAvailable ? profileAvailable(serial, driver)
                                : InstanceContext::isDeviceProfileAvailable(serial, driver);
    };
    const auto makeEntry = [&available](const QString &label, const QString &serial, const QString &driver,
                                        bool busy, bool online) {
        DeviceMenuEntry entry;
        entry.serial = serial;
        entry.driver = driver;
        entry.online = online;
        // Another running copy holding the instrument makes it as unavailable as a busy server.
        entry.busy = busy || !available(serial, driver);
        entry.label = QStringLiteral("%1 \u2014 %2").arg(label.isEmpty() ? driver : label, serial);
        return entry;
    };

    QVector<DeviceMenuEntry> entries;
    bool currentListed = false;
    for (const DiscoveredDevice &device : result.devices) {
        if (device.serial == currentSerial && device.driver == currentDriver)
            currentListed = true;
        DeviceMenuEntry entry =
            makeEntry(device.model, device.serial, device.driver, device.busy, device.online);
        entry.presenceReported = device.presenceReported;
        entries.append(entry);
    }
    // Here the connection state stands in for the unknown presence, and with no model known the
    // label falls back to the driver.
    if (!currentSerial.isEmpty() && !currentListed)
        entries.append(makeEntry(QString(), currentSerial, currentDriver, false, connected));
    return entries;
}

// The current device is never shown as in use, since the instance's own hold on it is no obstacle.
// Example: current, online and busy but not connected gives no suffix and stays enabled; once
// connected it is checked and disabled. For another device that is both offline and busy, "
// (Offline)" wins.
DeviceEntryPresentation presentDeviceEntry(const DeviceMenuEntry &entry, const QString &currentSerial,
                                           const QString &currentDriver, bool connected)
{
    const bool isCurrent = entry.serial == currentSerial && entry.driver == currentDriver;
    const bool isConnected = isCurrent && connected;
    const bool online = entry.online || isConnected;
    const bool inUse = entry.busy && !isCurrent;
    QString text = entry.label;
    if (!online)
        text += QCoreApplication::translate("DeviceConnectMenu", " (Offline)");
    else if (inUse)
        text += QCoreApplication::translate("DeviceConnectMenu", " (In Use)");
    DeviceEntryPresentation presentation;
    // Escaping comes last, over label and suffix together; entry.label itself stays unescaped.
    presentation.text = escapeMenuText(text);
    presentation.checked = isConnected;
    presentation.enabled = online && !inUse && !isConnected;
    return presentation;
}

DeviceDiscovery::DeviceDiscovery(QObject *parent)
    : QObject(parent), m_process(new QProcess(this)), m_timeout(new QTimer(this))
{
    // Lets the finished signal carry its result through queued connections.
    qRegisterMetaType<DeviceDiscoveryResult>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_timeout->setSingleShot(true);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &DeviceDiscovery::onReadyRead);
    // Standard error is read and dropped so that it doesn't pile up in the process buffer;
    // separate channels keep it out of the JSON.
    connect(m_process, &QProcess::readyReadStandardError, this,
            [this] { m_process->readAllStandardError(); });
    connect(m_process, &QProcess::errorOccurred, this, &DeviceDiscovery::onErrorOccurred);
    connect(m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &DeviceDiscovery::onFinished);
    connect(m_timeout, &QTimer::timeout, this, [this] { abort(DeviceDiscoveryText::timedOut(), QString()); });
}

DeviceDiscovery::~DeviceDiscovery()
{
    // Disconnected before the kill, so that the end of the process can't call handlers or emit
    // finished during destruction.
    m_process->disconnect(this);
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(1000);
    }
}

bool DeviceDiscovery::isRunning() const
{
    return m_running;
}

// Returns false while a run is active or a killed process hasn't ended yet. True means only that a
// launch was attempted; a failed launch is reported through finished.
bool DeviceDiscovery::start()
{
    if (m_running || m_process->state() != QProcess::NotRunning)
        return false;
    m_output.clear();
    m_aborted = false;
    // Set before the process starts, because abort() ignores calls while no run is active and a
    // launch failure would go unreported.
    m_running = true;
    m_process->setProgram(serverProgramPath());
    m_process->setWorkingDirectory(serverWorkingDirectory());
    m_process->setArguments(discoveryArguments());
    m_timeout->start(timeoutMs);
    m_process->start(QIODevice::ReadWrite);
    return true;
}

// m_running stays true here, so a start() called from a slot on finished is refused until
// onFinished() or onErrorOccurred() clears it.
void DeviceDiscovery::abort(const QString &title, const QString &detail)
{
    if (m_aborted || !m_running)
        return;
    m_aborted = true;
    m_timeout->stop();
    if (!detail.isEmpty())
        qWarning().noquote() << "[Connect]" << detail;
    m_process->kill();
    DeviceDiscoveryResult result;
    result.title = title;
    result.detail = detail;
    // The kill's own end notification is ignored; the run counts as over now for a new start
    // only once the process is gone.
    emit finished(result);
}

void DeviceDiscovery::onReadyRead()
{
    if (m_aborted)
        return;
    const QByteArray chunk = m_process->readAllStandardOutput();
    // Checked before appending, so m_output never exceeds the limit; reaching it exactly is still
    // accepted.
    if (m_output.size() + chunk.size() > maxDiscoveryOutputBytes) {
        abort(DeviceDiscoveryText::unableToDiscover(), DeviceDiscoveryText::tooMuchData());
        return;
    }
    m_output.append(chunk);
}

void DeviceDiscovery::onErrorOccurred(QProcess::ProcessError error)
{
    // Other errors, such as the crash that a kill produces, are left to onFinished() or the
    // timeout.
    if (error != QProcess::FailedToStart)
        return;
    abort(DeviceDiscoveryText::unableToDiscover(), m_process->errorString());
    // QProcess emits no finished signal after a failed start, so onFinished() won't clear the
    // flag.
    m_running = false;
}

void DeviceDiscovery::onFinished(int exitCode, QProcess::ExitStatus status)
{
    m_timeout->stop();
    const bool aborted = m_aborted;
    // Cleared before the signal is emitted, so a slot on finished may start the next run directly.
    m_running = false;
    if (aborted)
        return;
    // Picks up output not yet delivered through readyRead; it counts towards the same limit.
    const QByteArray rest = m_process->readAllStandardOutput();
    DeviceDiscoveryResult result;
    if (m_output.size() + rest.size() > maxDiscoveryOutputBytes) {
        result.title = DeviceDiscoveryText::unableToDiscover();
        result.detail = DeviceDiscoveryText::tooMuchData();
    } else {
        m_output.append(rest);
        // A crash has no meaningful exit code; it is a failed run all the same.
        result = parseDiscoveryOutput(m_output, status == QProcess::NormalExit ? exitCode : -1);
    }
    if (!result.ok && !result.detail.isEmpty())
        qWarning().noquote() << "[Connect]" << result.detail;
    for (const QString &warning : qAsConst(result.warnings))
        qWarning().noquote() << "[Connect]" << warning;
    emit finished(result);
}
