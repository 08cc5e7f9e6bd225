#ifndef TESSORAD_SERVER_LAUNCH_H
#define TESSORAD_SERVER_LAUNCH_H

#include "instrument/instrument.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QVector>

// The command line the main program starts us with, and what it expects back: the device list
// on stdout, the ready file, the ownership channel.
namespace Launch {

struct Options
{
    bool listDevices = false;
    bool lumetraLaunch = false;
    bool noGui = false;
    quint16 port = 19542;
    bool portGiven = false;
    quint16 controlPort = 0;
    QHostAddress listenAddress = QHostAddress::LocalHost;
    QString device;
    QString deviceDriver;
    QString settingsFile;
    QString instanceDir;
    QString readyFile;
    QString ownerSocket;
    QString factoryCalibrationDir;
    QString simDevicesFile;
    quint64 seed = Instrument::DefaultSeed;
};

// Parses the arguments (program name first). False with a message on bad input; with "--help"
// false, `helpShown` set and the help text as the message.
bool parseArguments(const QStringList &arguments, Options *options, QString *error,
                    bool *helpShown = nullptr);

// Where the device list comes from: "--sim-devices-file", else the environment variable
// TESSORAD_SIM_DEVICES (a JSON array), else the built-in one.
bool loadDevices(const Options &options, QVector<Instrument::DeviceEntry> *devices, QString *error);
QVector<Instrument::DeviceEntry> parseDeviceArray(const QByteArray &json, QString *error, bool *ok);

// The discovery output: one compact JSON object.
QByteArray deviceListJson(const QVector<Instrument::DeviceEntry> &devices, const QString &error,
                          const QStringList &warnings = QStringList());

QByteArray readyJson(quint16 port, quint16 controlPort, const QString &serial, const QString &driver);
QByteArray notReadyJson(const QString &error);

// Writes the whole file under a temporary name and renames it into place.
bool writeFileAtomically(const QString &path, const QByteArray &content, QString *error);

} // namespace Launch

#endif
