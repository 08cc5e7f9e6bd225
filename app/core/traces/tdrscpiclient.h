#ifndef LUMETRA_TRACES_TDRSCPICLIENT_H
#define LUMETRA_TRACES_TDRSCPICLIENT_H

#include "traces/tdrrecords.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonObject>
#include <QString>

// Commands and strict reply checks of the server's time-domain transform. Stateless; a reply
// that deviates anywhere is rejected whole and the output keeps only its connection generation.
class TdrScpiClient
{
    Q_DECLARE_TR_FUNCTIONS(TdrScpiClient)

public:
    static constexpr qint32 kMaxFftPoints = 8192;
    static constexpr qint32 kMaxPayloadBytes = 1048512;
    static constexpr qint32 kMaxReplyBytes = 1048544;

    static QByteArray capabilitiesQuery();
    static QByteArray configurationQuery(const QString &source, const QString &mode);
    static QByteArray dataQuery(const QString &source, const QString &mode, quint64 knownResultSequence);
    static QByteArray errorQuery(const QString &source, const QString &mode);
    static QByteArray buildConfigurationWrite(const TdrConfiguration &configuration, QString *error);

    static bool validateConfiguration(const TdrConfiguration &configuration, QString *error);
    static bool parseCapabilitiesReply(const QByteArray &reply, TdrCapabilities *out, QString *error);
    static bool parseConfigurationReply(const QByteArray &reply, const QString &source, const QString &mode,
                                        TdrConfiguration *out, QString *error);
    static bool parseDataReply(const QByteArray &reply, const QString &source, const QString &mode,
                               TdrResult *out, QString *error);
    static bool parseErrorReply(const QByteArray &reply, const QString &source, const QString &mode,
                                TdrResult *out, QString *error);
    static bool matchesAppliedConfiguration(const TdrConfiguration &requested,
                                            const TdrConfiguration &readBack);
    static bool isKnownSourceAndMode(const QString &source, const QString &mode);

    // Framing of every reply: a definite length block or one bare JSON object.
    static bool unwrapReply(const QByteArray &reply, QJsonObject *object, bool *wasBlock, QString *error);
    // A counter travels as a digit string so that 64 bits survive JSON's doubles.
    static bool readCounter(const QJsonValue &value, quint64 *out);

private:
    static bool parseResult(const QByteArray &reply, const QString &source, const QString &mode,
                            bool statusOnly, TdrResult *out, QString *error);
    static bool parseConfigurationObject(const QJsonObject &object, const QString &source,
                                         const QString &mode, TdrConfiguration *out, QString *error);
    static bool parseStatusObject(const QJsonObject &object, const QString &source, const QString &mode,
                                  TdrResult *out, QString *error);
    static bool parseReadyData(const QJsonObject &object, TdrResult *out, QString *error);
};

#endif
