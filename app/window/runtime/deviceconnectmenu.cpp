#include "runtime/deviceconnectmenu.h"

#include "runtime/instancecontext.h"

#include <QDebug>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

DeviceConnectMenu::DeviceConnectMenu(const QString &serial, const QString &driver, QWidget *parent)
    : QMenu(parent), m_currentSerial(serial), m_currentDriver(driver), m_discovery(new DeviceDiscovery(this)),
      m_probePollTimer(new QTimer(this))
{
    setTitle(tr("Connect"));
    setObjectName(QStringLiteral("DeviceConnectMenu"));
    setToolTipsVisible(true);
    m_probePollTimer->setInterval(20);
    connect(m_probePollTimer, &QTimer::timeout, this, &DeviceConnectMenu::pollPresenceProbe);
    connect(m_discovery, &DeviceDiscovery::finished, this, &DeviceConnectMenu::onDiscoveryFinished);
    connect(this, &QMenu::aboutToShow, this, [this]() {
        m_autoSelectRequested = false;
        startDiscovery();
    });
    setPlaceholder(DeviceDiscoveryText::discovering(), QString());
}

DeviceConnectMenu::~DeviceConnectMenu()
{
    m_probePollTimer->stop();
    disconnect(m_discovery, nullptr, this, nullptr);
    // The discovery object kills and reaps its process when destroyed with the menu.
    if (m_presenceProbe) {
        m_presenceProbe->disconnect(this);
        m_presenceProbe->waitForFinished();
    }
}

bool DeviceConnectMenu::isDiscovering() const
{
    return m_discovery->isRunning();
}

QList<QAction *> DeviceConnectMenu::deviceEntries() const
{
    QList<QAction *> entries;
    for (QAction *action : actions())
        if (action->property("serial").isValid())
            entries.append(action);
    return entries;
}

void DeviceConnectMenu::startDiscovery()
{
    if (m_discovery->isRunning() || m_presenceProbe)
        return;
    ++m_discoveryGeneration;
    setPlaceholder(DeviceDiscoveryText::discovering(), QString());
    m_discovery->start();
}

void DeviceConnectMenu::onDiscoveryFinished(const DeviceDiscoveryResult &result)
{
    if (!result.ok) {
        setPlaceholder(result.title, result.detail);
        return;
    }
    clear();
    const QVector<DeviceMenuEntry> entries =
        deviceMenuEntries(result, m_currentSerial, m_currentDriver, m_connected);
    for (const DeviceMenuEntry &entry : entries)
        addDeviceEntry(entry);
    if (entries.isEmpty())
        setPlaceholder(DeviceDiscoveryText::noDevices(), QString());
    if (m_autoSelectRequested)
        runAutomaticSelection();
    for (const QString &warning : result.warnings)
        if (!warning.isEmpty())
            qWarning().noquote() << "[Connect]" << warning;
}

void DeviceConnectMenu::addDeviceEntry(const DeviceMenuEntry &entry)
{
    QAction *action = addAction(QString());
    action->setCheckable(true);
    action->setProperty("serial", entry.serial);
    action->setProperty("driver", entry.driver);
    action->setProperty("online", entry.online);
    action->setProperty("busy", entry.busy);
    action->setProperty("label", entry.label);
    action->setProperty("presenceReported", entry.presenceReported);
    action->setToolTip(entry.driver);
    refreshEntryText(action);
    connect(action, &QAction::triggered, this, [this, action]() {
        refreshEntryText(action);
        emit deviceSelected(action->property("serial").toString(), action->property("driver").toString());
    });
}

void DeviceConnectMenu::refreshEntryText(QAction *action)
{
    DeviceMenuEntry entry;
    entry.serial = action->property("serial").toString();
    entry.driver = action->property("driver").toString();
    entry.label = action->property("label").toString();
    entry.online = action->property("online").toBool();
    entry.busy = action->property("busy").toBool();
    const DeviceEntryPresentation presentation =
        presentDeviceEntry(entry, m_currentSerial, m_currentDriver, m_connected);
    action->setText(presentation.text);
    action->setChecked(presentation.checked);
    action->setEnabled(presentation.enabled);
}

void DeviceConnectMenu::setPlaceholder(const QString &title, const QString &detail)
{
    clear();
    QAction *action = addAction(escapeMenuText(title));
    action->setEnabled(false);
    action->setToolTip(detail.isEmpty() ? title : detail);
    if (!detail.isEmpty())
        qWarning().noquote() << "[Connect]" << detail;
}

void DeviceConnectMenu::setCurrentDevice(const QString &serial, const QString &driver)
{
    ++m_discoveryGeneration;
    m_currentSerial = serial;
    m_currentDriver = driver;
    m_autoSelectRequested = false;
    m_connected = false;
    for (QAction *action : deviceEntries())
        refreshEntryText(action);
}

void DeviceConnectMenu::setConnected(bool connected)
{
    m_connected = connected;
    for (QAction *action : deviceEntries())
        refreshEntryText(action);
}

void DeviceConnectMenu::refreshDevices(bool reconnectCurrent)
{
    if (m_discovery->isRunning() || m_presenceProbe)
        return;
    if (!m_currentSerial.isEmpty() && m_connected)
        return;
    if (isVisible())
        return;
    m_reconnectCurrent = reconnectCurrent;
    m_autoSelectRequested = true;
    startDiscovery();
}

void DeviceConnectMenu::runAutomaticSelection()
{
    QVector<DeviceMenuEntry> entries;
    for (QAction *action : deviceEntries()) {
        DeviceMenuEntry entry;
        entry.serial = action->property("serial").toString();
        entry.driver = action->property("driver").toString();
        entry.online = action->property("online").toBool();
        entry.busy = action->property("busy").toBool();
        entry.presenceReported = action->property("presenceReported").toBool();
        entries.append(entry);
    }
    QVector<bool> probeFlags;
    const QVector<AutomaticDeviceConnectionPolicy::Candidate> candidates =
        AutomaticDeviceConnectionPolicy::candidatesFromEntries(entries, &probeFlags);
    if (!probeFlags.contains(true)) {
        applyAutomaticSelection(candidates);
        return;
    }
    m_probeGeneration = m_discoveryGeneration;
    m_presenceProbe = new QFutureWatcher<QVector<AutomaticDeviceConnectionPolicy::Candidate>>(this);
    m_presenceProbe->setFuture(
        QtConcurrent::run(&AutomaticDeviceConnectionPolicy::probePresence, candidates, probeFlags));
    m_probePollTimer->start();
}

void DeviceConnectMenu::pollPresenceProbe()
{
    if (!m_presenceProbe || !m_presenceProbe->isFinished())
        return;
    m_probePollTimer->stop();
    const QVector<AutomaticDeviceConnectionPolicy::Candidate> candidates = m_presenceProbe->result();
    m_presenceProbe->deleteLater();
    m_presenceProbe = nullptr;
    if (m_probeGeneration == m_discoveryGeneration && m_autoSelectRequested)
        applyAutomaticSelection(candidates);
}

void DeviceConnectMenu::applyAutomaticSelection(
    const QVector<AutomaticDeviceConnectionPolicy::Candidate> &candidates)
{
    m_autoSelectRequested = false;
    const int index = AutomaticDeviceConnectionPolicy::chooseCandidate(
        m_currentSerial, m_currentDriver, m_connected, m_reconnectCurrent, candidates);
    if (index >= 0)
        emit automaticDeviceSelected(candidates.at(index).serial, candidates.at(index).driver);
}
