#ifndef ORVACAL_UNITPROTOCOL_H
#define ORVACAL_UNITPROTOCOL_H

#include "ecalphysics.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

// The unit's line protocol: one command line in, one reply line out (the streamed coefficient
// read being the one command with many lines). Knobs give the faults a real unit shows.
class UnitProtocol
{
public:
    struct Options
    {
        QString vendor = QStringLiteral("OrvaCAL");
        QString model = QStringLiteral("Mirel5");
        QString serial = QStringLiteral("SN1");
        QString firmware = QStringLiteral("0.2.1");
        bool firmwareInIdentity = false; // a fourth identity field instead of ":FIRMWARE?"
        int portCount = 2;
        double startHz = 10e6;
        double stopHz = 6e9;
        int points = 201;
        QStringList refused;        // command prefixes answered "ERROR 21 Command refused"
        bool wrongReadBack = false; // "THROUGH q" reads back as "THROUGH"
        bool endlessStream = false; // a streamed coefficient never ends
        bool unstableTemperature = false;
        int pointCountOverride = 0; // ":COEFF:NUM?" answers this instead
        QStringList babbling;       // command prefixes answered by bytes without a line end
        QString stateFile;          // rewritten whenever a port switches
        QString refuseFile;         // more refused prefixes, one a line, read at every command
    };

    struct Reply
    {
        QList<QByteArray> lines;
        bool endless = false; // keep sending endlessLine(n) until the next command
        QByteArray raw;       // sent as is after the lines
    };

    explicit UnitProtocol(Options options);

    Reply handle(const QByteArray &line);
    QByteArray endlessLine(int n) const;
    const OrvaCalPhysics::UnitState &state() const { return m_state; }

private:
    QByteArray coefficientPoint(const QString &name, int index, bool *ok) const;
    double frequencyAt(int index) const;
    void publishState() const;

    Options m_options;
    OrvaCalPhysics::UnitState m_state;
    int m_temperatureReads = 0;
};

#endif
