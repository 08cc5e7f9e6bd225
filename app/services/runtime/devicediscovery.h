#ifndef LUMETRA_RUNTIME_DEVICEDISCOVERY_H
#define LUMETRA_RUNTIME_DEVICEDISCOVERY_H

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

class QTimer;

// One instrument of the server's "--list-devices-json" output.
struct DiscoveredDevice
{
    QString serial;
    QString driver;
    QString model;
    bool online = true;
    bool busy = false;
    // "online" was given as a JSON bool.
    bool presenceReported = false;
};

// The outcome of one discovery run. On failure title and detail are what the menu shows.
struct DeviceDiscoveryResult
{
    bool ok = false;
    QString title;
    QString detail;
    QVector<DiscoveredDevice> devices;
    QStringList warnings;
};
Q_DECLARE_METATYPE(DeviceDiscoveryResult)

namespace DeviceDiscoveryText {
QString discovering();
QString unableToDiscover();
QString tooMuchData();
QString timedOut();
QString invalidList();
QString discoveryFailed();
QString noDevices();
} // namespace DeviceDiscoveryText

constexpr qint64 maxDiscoveryOutputBytes = 1048576;

// Reads the server's device list; exitCode is that of the discovery run.
DeviceDiscoveryResult parseDiscoveryOutput(const QByteArray &output, int exitCode);

// One row of the "Connect" menu.
struct DeviceMenuEntry
{
    QString serial;
    QString driver;
    QString label; // "model — serial", the driver standing in for a missing model
    bool online = true;
    bool busy = false;
    bool presenceReported = false;
};

// The rows for a successful discovery: listed instruments in order, then the selected one when
// the list lacks it. profileAvailable tells whether no other running copy holds an instrument;
// by default the instance context is asked.
QVector<DeviceMenuEntry>
deviceMenuEntries(const DeviceDiscoveryResult &result, const QString &currentSerial,
                  const QString &currentDriver, bool connected,
                  const std::function<bool(const QString &, const QString &)> &profileAvailable = {});

struct DeviceEntryPresentation
{
    QString text;
    bool checked = false;
    bool enabled = false;
};
DeviceEntryPresentation presentDeviceEntry(const DeviceMenuEntry &entry, const QString &currentSerial,
                                           const QString &currentDriver, bool connected);

// Doubles every "&" so a menu shows it literally rather than as an accelerator.
QString escapeMenuText(const QString &text);

// Runs the server once with the discovery arguments and reports its device list. Watched
// through its notifications, never waited for.
class DeviceDiscovery : public QObject
{
    Q_OBJECT
public:
    explicit DeviceDiscovery(QObject *parent = nullptr);
    ~DeviceDiscovery() override;

    // False while a run is still going.
    bool start();
    bool isRunning() const;

    int timeoutMs = 10000;

signals:
    void finished(const DeviceDiscoveryResult &result);

private:
    void onReadyRead();
    void onErrorOccurred(QProcess::ProcessError error);
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void abort(const QString &title, const QString &detail);

    QProcess *m_process = nullptr;
    QTimer *m_timeout = nullptr;
    QByteArray m_output;
    bool m_aborted = false;
    bool m_running = false;
};

#endif
