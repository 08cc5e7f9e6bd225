#ifndef LUMETRA_RUNTIME_DEVICECONNECTMENU_H
#define LUMETRA_RUNTIME_DEVICECONNECTMENU_H

#include "runtime/automaticdeviceselection.h"
#include "runtime/devicediscovery.h"

#include <QFutureWatcher>
#include <QMenu>
#include <QVector>

class QTimer;

// The "Connect" menu: discovers instruments each time it opens, lists one checkable entry per
// instrument, and picks one by itself when the main window asks for a background selection.
class DeviceConnectMenu : public QMenu
{
    Q_OBJECT
public:
    DeviceConnectMenu(const QString &serial, const QString &driver, QWidget *parent = nullptr);
    ~DeviceConnectMenu() override;

    void refreshDevices(bool reconnectCurrent);
    void setCurrentDevice(const QString &serial, const QString &driver);
    void setConnected(bool connected);
    void setDeviceConnected(bool connected) { setConnected(connected); }

    bool isDiscovering() const;
    // The device entries now in the menu (empty while only the placeholder shows).
    QList<QAction *> deviceEntries() const;

signals:
    void deviceSelected(const QString &serial, const QString &driver);
    void automaticDeviceSelected(const QString &serial, const QString &driver);

private:
    void startDiscovery();
    void onDiscoveryFinished(const DeviceDiscoveryResult &result);
    void addDeviceEntry(const DeviceMenuEntry &entry);
    void refreshEntryText(QAction *action);
    void setPlaceholder(const QString &title, const QString &detail);
    void runAutomaticSelection();
    void applyAutomaticSelection(const QVector<AutomaticDeviceConnectionPolicy::Candidate> &candidates);
    void pollPresenceProbe();

    QString m_currentSerial;
    QString m_currentDriver;
    bool m_connected = false;
    DeviceDiscovery *m_discovery;
    QTimer *m_probePollTimer;
    QFutureWatcher<QVector<AutomaticDeviceConnectionPolicy::Candidate>> *m_presenceProbe = nullptr;
    quint64 m_discoveryGeneration = 0;
    quint64 m_probeGeneration = 0;
    bool m_autoSelectRequested = false;
    bool m_reconnectCurrent = false;
};

#endif
