#ifndef TESSORAD_INSTRUMENT_INSTRUMENT_H
#define TESSORAD_INSTRUMENT_INSTRUMENT_H

#include "instrument/controlregistry.h"

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>
#include <functional>
#include <random>

class SweepEngine;

// Root of the instrument model. Sub-models (sweep engine, device under test, calibration,
// storage ...) live as members in their own files and hook into reset() through resetRequested.
class Instrument : public QObject
{
    Q_OBJECT
public:
    static constexpr quint64 DefaultSeed = 20240611;

    struct Identity
    {
        QString manufacturer = QStringLiteral("Tessorad");
        QString model = QStringLiteral("RQ-14");
        QString serial = QStringLiteral("SIM0001");
        QString firmwareRevision = QStringLiteral("2.3.1");
        QString hardwareRevision = QStringLiteral("CRV0.2");
    };

    // One instrument the server can reach, as the device list reports it.
    struct DeviceEntry
    {
        QString serial;
        QString driver;
        QString model;
        bool online = true;
        bool busy = false;
    };

    // Where the launch put us; empty when not given.
    struct LaunchContext
    {
        QString settingsFile;
        QString instanceDir;
        QString factoryCalibrationDir;
        bool deviceLaunch = false;
    };

    explicit Instrument(quint64 seed = DefaultSeed, QObject *parent = nullptr);

    Identity &identity() { return m_identity; }
    const Identity &identity() const { return m_identity; }
    LaunchContext &launchContext() { return m_launch; }
    const LaunchContext &launchContext() const { return m_launch; }

    // Devices and the connected one.
    static QVector<DeviceEntry> defaultDevices();
    void setDevices(const QVector<DeviceEntry> &devices) { m_devices = devices; }
    const QVector<DeviceEntry> &devices() const { return m_devices; }
    const DeviceEntry *findDevice(const QString &serial) const;
    // Connects the device with that serial (and driver, when not empty); false with a reason
    // when it is unknown, of another driver, offline or busy.
    bool connectDevice(const QString &serial, const QString &driver = QString(), QString *error = nullptr);
    void disconnectDevice();
    bool isConnected() const { return !m_connectedSerial.isEmpty(); }
    QString connectedSerial() const { return m_connectedSerial; }
    QString connectedDriver() const { return m_connectedDriver; }

    // Deterministic randomness: everything random in the model draws from here.
    quint64 seed() const { return m_seed; }
    std::mt19937_64 &random() { return m_random; }
    double uniform();  // [0, 1)
    double gaussian(); // mean 0, deviation 1

    // Free-form knobs set through the control channel ("SET key value"); model code reads them.
    QByteArray knob(const QByteArray &key, const QByteArray &fallback = QByteArray()) const;
    bool knobEnabled(const QByteArray &key) const; // "1", "ON", "TRUE", "YES" (case-free)
    void setKnob(const QByteArray &key, const QByteArray &value);
    void clearKnob(const QByteArray &key);
    QMap<QByteArray, QByteArray> knobs() const;
    // One use of a fault knob: its value trimmed and upper-cased (empty when unset). With
    // "<key>.count" set to n > 0 only n uses see it; the last one clears both knobs.
    QByteArray takeCountedKnob(const QByteArray &key);

    ControlRegistry &controlCommands() { return m_controlCommands; }

    // The acquisition with its device under test and analyser model.
    SweepEngine &sweepEngine() { return *m_sweepEngine; }

    // The factory-calibration job service sets this when it runs; the launch then announces it
    // with "device-info.json" in the exchange folder. Without it nothing is announced, so the
    // program falls back at once instead of waiting for jobs nobody answers.
    void setFactoryServiceInfo(std::function<QByteArray()> provider)
    {
        m_factoryServiceInfo = std::move(provider);
    }
    const std::function<QByteArray()> &factoryServiceInfo() const { return m_factoryServiceInfo; }

    // *RST: every sub-model returns to its preset state.
    void reset();

    // Model code asks the server to act on the connection (a simulated restart, for example).
    void requestClientDrop() { emit clientDropRequested(); }
    void requestRefuseConnections(int milliseconds) { emit refuseConnectionsRequested(milliseconds); }

signals:
    void resetRequested();
    void deviceConnectionChanged(bool connected);
    void knobChanged(const QByteArray &key, const QByteArray &value);
    void clientDropRequested();
    void refuseConnectionsRequested(int milliseconds);

private:
    Identity m_identity;
    LaunchContext m_launch;
    QVector<DeviceEntry> m_devices;
    QString m_connectedSerial;
    QString m_connectedDriver;
    quint64 m_seed;
    std::mt19937_64 m_random;
    mutable QMutex m_knobMutex;
    QMap<QByteArray, QByteArray> m_knobs;
    ControlRegistry m_controlCommands;
    std::function<QByteArray()> m_factoryServiceInfo;
    SweepEngine *m_sweepEngine = nullptr;
};

#endif
