/*
 * Holds the connected device, the random generator and the knobs of the simulated instrument, and
 * announces changes through signals. The constructor ties the reset and connection signals to the
 * sweep engine, so the methods below emit them instead of calling the engine. Knobs are guarded by
 * m_knobMutex; takeCountedKnob() works through the other knob methods and takes no lock of its
 * own.
 */
#include "instrument/instrument.h"

#include "model/sweepengine.h"

#include <QMutexLocker>

Instrument::Instrument(quint64 seed, QObject *parent)
    : QObject(parent), m_devices(defaultDevices()), m_seed(seed), m_random(seed)
{
    m_sweepEngine = new SweepEngine(seed, this);
    connect(this, &Instrument::resetRequested, m_sweepEngine, &SweepEngine::preset);
    // Another instrument behind the server is another device session.
    connect(this, &Instrument::deviceConnectionChanged, m_sweepEngine, &SweepEngine::newDeviceSession);
}

QVector<Instrument::DeviceEntry> Instrument::defaultDevices()
{
    DeviceEntry entry;
    entry.serial = QStringLiteral("SIM0001");
    entry.driver = QStringLiteral("Corvane Z38");
    entry.model = QStringLiteral("RQ-14");
    return {entry};
}

// The pointer refers into m_devices, so it must not be kept once setDevices() replaces the list.
const Instrument::DeviceEntry *Instrument::findDevice(const QString &serial) const
{
    for (const DeviceEntry &entry : m_devices) {
        if (entry.serial == serial)
            return &entry;
    }
    return nullptr;
}

bool Instrument::connectDevice(const QString &serial, const QString &driver, QString *error)
{
    const DeviceEntry *entry = findDevice(serial);
    QString reason;
    if (!entry)
        reason = tr("Device %1 was not found.").arg(serial);
    else if (!driver.isEmpty() && entry->driver != driver)
        reason = tr("Device %1 is not driven by %2.").arg(serial, driver);
    else if (!entry->online)
        reason = tr("Device %1 is offline.").arg(serial);
    else if (entry->busy && m_connectedSerial != serial)
        reason = tr("Device %1 is in use by another client.").arg(serial);
    if (!reason.isEmpty()) {
        if (error)
            *error = reason;
        return false;
    }
    // Connecting the same serial again refreshes the driver but emits nothing, so the engine is
    // not told of a new device session.
    const bool changed = m_connectedSerial != entry->serial;
    m_connectedSerial = entry->serial;
    m_connectedDriver = entry->driver;
    m_identity.serial = entry->serial;
    if (!entry->model.isEmpty())
        m_identity.model = entry->model;
    if (changed)
        emit deviceConnectionChanged(true);
    return true;
}

void Instrument::disconnectDevice()
{
    if (m_connectedSerial.isEmpty())
        return;
    // Cleared before the signal goes out, so a slot that asks isConnected() already gets false.
    m_connectedSerial.clear();
    m_connectedDriver.clear();
    emit deviceConnectionChanged(false);
}

double Instrument::uniform()
{
    return std::uniform_real_distribution<double>(0.0, 1.0)(m_random);
}

double Instrument::gaussian()
{
    // A fresh distribution carries no spare value over from an earlier call, so the result depends
    // on m_random alone.
    return std::normal_distribution<double>(0.0, 1.0)(m_random);
}

QByteArray Instrument::knob(const QByteArray &key, const QByteArray &fallback) const
{
    QMutexLocker locker(&m_knobMutex);
    return m_knobs.value(key, fallback);
}

bool Instrument::knobEnabled(const QByteArray &key) const
{
    const QByteArray value = knob(key).trimmed().toUpper();
    return value == "1" || value == "ON" || value == "TRUE" || value == "YES";
}

void Instrument::setKnob(const QByteArray &key, const QByteArray &value)
{
    {
        // The lock ends with this inner block: m_knobMutex is not recursive, so a directly
        // connected slot that reads a knob would deadlock if the signal were emitted under it.
        QMutexLocker locker(&m_knobMutex);
        m_knobs.insert(key, value);
    }
    emit knobChanged(key, value);
}

// With a knob at CRC and its count at 2, the first call returns CRC and leaves 1, the second
// returns CRC and clears both, and the third returns empty.
QByteArray Instrument::takeCountedKnob(const QByteArray &key)
{
    const QByteArray value = knob(key).trimmed().toUpper();
    if (value.isEmpty())
        return value;
    const QByteArray countKey = key + ".count";
    const QByteArray countText = knob(countKey).trimmed();
    bool ok = false;
    const quint32 remaining = countText.toUInt(&ok);
    // A count that is missing, 0 or not a plain number sets no limit, and the knob stays. The plus
    // sign needs its own test because toUInt() accepts it.
    if (ok && !countText.startsWith('+') && remaining > 0) {
        if (remaining == 1) {
            clearKnob(key);
            clearKnob(countKey);
        } else {
            setKnob(countKey, QByteArray::number(remaining - 1));
        }
    }
    return value;
}

void Instrument::clearKnob(const QByteArray &key)
{
    {
        QMutexLocker locker(&m_knobMutex);
        if (m_knobs.remove(key) == 0)
            return;
    }
    emit knobChanged(key, QByteArray());
}

QMap<QByteArray, QByteArray> Instrument::knobs() const
{
    QMutexLocker locker(&m_knobMutex);
    return m_knobs;
}

void Instrument::reset()
{
    emit resetRequested();
}
