// The Server's port detection for the electronic calibration: its status documents, its error
// phrases in the user's language, and the poll that waits for it.
#include "calibration/electroniccalibrationcontroller.h"
#include "calibration/electroniccalibrationinternal.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>
#include <cmath>
#include <thread>

using ElectronicCalibrationInternal::setError;
using ElectronicCalibrationInternal::tr;

// ---- Port detection ---------------------------------------------------------------------------

bool parsePortDetectionStatus(const QByteArray &document, const QString &requestId,
                              const QString &serialNumber, PortDetectionStatus *status)
{
    // The checks run from the envelope (version, id, state) to the content (serial, flags, ports),
    // and the first one that fails refuses the whole document.
    if (!status)
        return false;
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(document, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    // The version must be the JSON number 1; the string "1" is refused.
    if (!o.value(QStringLiteral("version")).isDouble() ||
        o.value(QStringLiteral("version")).toDouble() != 1.0)
        return false;
    // The isString test matters because toString() turns a missing or non-string id into an empty
    // string, which would equal an empty requestId.
    if (o.value(QStringLiteral("id")).toString() != requestId || !o.value(QStringLiteral("id")).isString())
        return false;
    PortDetectionStatus s;
    s.state = o.value(QStringLiteral("state")).toString();
    static const QStringList progress{QStringLiteral("running"), QStringLiteral("restoring")};
    static const QStringList terminal{QStringLiteral("complete"), QStringLiteral("failed"),
                                      QStringLiteral("cancelled"), QStringLiteral("rejected")};
    // An unknown state is refused rather than taken as progress, so the poll treats the document
    // as no answer and asks again.
    if (!progress.contains(s.state) && !terminal.contains(s.state))
        return false;
    // The error may be absent, which reads as empty, but when present it must be a string.
    const QJsonValue error = o.value(QStringLiteral("error"));
    if (!error.isUndefined() && !error.isString())
        return false;
    s.error = error.toString();
    s.terminal = terminal.contains(s.state);
    // A rejection is accepted on version, id and state alone: it returns before the serial and
    // release checks, so it need not carry those fields.
    if (s.state == QLatin1String("rejected")) {
        *status = s;
        return true;
    }
    if (o.value(QStringLiteral("serial")).toString() != serialNumber)
        return false;
    s.released = o.value(QStringLiteral("released")).toBool(false);
    s.restored = o.value(QStringLiteral("restored")).toBool(false);
    // A missing percent reads as 0, 57.9 as 57 and 140 as 100, so the progress arithmetic stays in
    // range.
    s.percent = qBound(0, int(o.value(QStringLiteral("percent")).toDouble(0)), 100);
    // An ending without release does not count as an ending: the poll keeps asking until the
    // Server reports the unit free or the abort deadline passes.
    if (s.terminal && !s.released)
        return false;
    if (s.state == QLatin1String("complete")) {
        // Success requires the analyser to be restored and no error text; a document that
        // contradicts itself is refused.
        if (!s.restored || !s.error.isEmpty())
            return false;
        // The default of -1 makes a missing or non-numeric count fail the range check.
        const double portCount = o.value(QStringLiteral("portCount")).toDouble(-1);
        if (portCount < 2 || portCount > 16 || portCount != std::floor(portCount))
            return false;
        const QJsonValue v1 = o.value(QStringLiteral("vna1"));
        const QJsonValue v2 = o.value(QStringLiteral("vna2"));
        if (!v1.isDouble() || !v2.isDouble())
            return false;
        const double a = v1.toDouble();
        const double b = v2.toDouble();
        // With portCount 4, the pairs 3/1 and 0/2 pass. Refused are 0/0 (nothing connected), 2/2
        // (one unit port on both analyser ports), 5/1 (beyond the unit) and 1.5/2 (not whole).
        if (a != std::floor(a) || b != std::floor(b) || a < 0 || b < 0 || a > portCount || b > portCount ||
            (a == 0 && b == 0) || (a != 0 && a == b))
            return false;
        s.complete = true;
        s.vna1 = int(a);
        s.vna2 = int(b);
    }
    *status = s;
    return true;
}

// Tries the fixed phrases, then the patterns that carry a value, and otherwise returns a general
// message, so untranslated Server text does not reach the user.
QString translateServerEcalPhrase(const QString &phrase)
{
    // Each entry is both the text to compare and the translation key, so it must match the
    // Server's wording character for character.
    static const char *const Known[] = {
        "Electronic calibration response is too large",
        "Electronic calibration unit disconnected",
        "Electronic calibration serial response timed out",
        "VNA command timed out; waiting for the driver to finish cleanup",
        "VNA did not deliver a valid raw reflection sweep for port detection",
        "VNA connection or acquisition settings changed during port detection",
        "Port detection client stopped polling",
        "Electronic calibration port detection timed out",
        "Invalid port detection request",
        "Request ID already belongs to another calibration unit",
        "Electronic calibration port detection is busy",
        "VNA is not available for port detection",
        "This VNA driver does not support Server electronic calibration port detection",
        "VNA cannot perform two-port reflection detection",
        "VNA does not provide a valid detection bandwidth",
        "VNA did not stop before port detection",
        "Unknown port detection request",
        "Electronic calibration was cancelled",
        "Electronic calibration unit reported an invalid port count",
        "Electronic calibration serial channel is unavailable",
        "Unable to write electronic calibration command",
        "Invalid electronic calibration port state",
        "Electronic calibration OPEN state did not apply",
        "VNA changed before reflection measurement",
        "VNA rejected the reflection probe configuration",
        "VNA changed during reflection measurement",
        "VNA did not stop after reflection measurement",
        "Electronic calibration port connections are ambiguous",
        "Electronic calibration port connections changed between detection rounds",
        "Electronic calibration SHORT state did not apply",
        "Unable to restore electronic calibration OPEN state",
        "Unable to confirm VNA idle during detection cleanup",
        "Unable to restore electronic calibration port states",
        "VNA state changed before port detection restoration completed",
        "Unable to restore VNA acquisition after port detection",
        "VNA disconnected during port detection",
        "VNA mode changed during port detection"};
    for (const char *known : Known) {
        if (phrase == QLatin1String(known))
            return tr(known);
    }
    // These phrases contain a value from the Server, which is captured and put into the translated
    // sentence through %1. Being static, the expressions are built once.
    static const QRegularExpression returned(
        QStringLiteral("^Electronic calibration unit returned: (.+?)(?=; |$)$"));
    static const QRegularExpression cannotOpen(
        QStringLiteral("^Server cannot open the electronic calibration unit with serial (.+?)(?=; |$)$"));
    static const QRegularExpression restoration(
        QStringLiteral("^Electronic calibration port ([0-9]+) restoration failed$"));
    QRegularExpressionMatch m = returned.match(phrase);
    if (m.hasMatch())
        return tr("Electronic calibration unit returned: %1").arg(m.captured(1));
    m = cannotOpen.match(phrase);
    if (m.hasMatch())
        return tr("Server cannot open the electronic calibration unit with serial %1").arg(m.captured(1));
    // "Electronic calibration port 3 restoration failed" captures 3; only digits are accepted as
    // the port.
    m = restoration.match(phrase);
    if (m.hasMatch())
        return tr("Electronic calibration port %1 restoration failed").arg(m.captured(1));
    return tr("Server electronic calibration port detection failed");
}

// The Server joins several phrases with "; "; each one is translated separately and the order is
// kept.
QString translateServerEcalError(const QString &text)
{
    if (text.isEmpty())
        return QString();
    // This phrase contains "; " itself, and splitting would cut it into two unknown halves. A
    // control character takes its place during the split and is swapped back in each part, so this
    // phrase followed by "; VNA disconnected during port detection" gives two parts, not three.
    static const QString Protected =
        QStringLiteral("VNA command timed out; waiting for the driver to finish cleanup");
    static const QString Marker = QStringLiteral("\x01");
    QString work = text;
    work.replace(Protected, Marker);
    QStringList out;
    for (QString part : work.split(QStringLiteral("; "), Qt::SkipEmptyParts)) {
        part.replace(Marker, Protected);
        out << translateServerEcalPhrase(part);
    }
    // Joined with the full-width semicolon U+FF1B instead of the Server's separator.
    return out.join(QChar(0xFF1B));
}

// Hands the unit to the Server, polls until the detection ends or is given up, then takes the unit
// back and checks that it is the same one. Blocks for the whole time, so it must run on a thread
// that may wait.
bool ElectronicCalibrationController::detectPorts(ElectronicCalibrationUnit *unit,
                                                  const ElectronicCalibrationUnitInfo &info,
                                                  EcalPortMapping *mapping, QString *error)
{
    if (!mapping || !m_configurator || !unit || !unit->isOpen() || info.serialNumber.isEmpty()) {
        setError(error, tr("Electronic calibration port detection is not ready"));
        return false;
    }
    QByteArray reply;
    // Asked before the unit is closed, so with a Server that lacks the feature the unit stays open
    // and its ports can still be reset by failRun.
    if (!queryDevice(":VNA:ECAL:PORTs:CAPabilities?", &reply) || reply != "1") {
        setError(error,
                 tr("The connected Server does not support electronic calibration port detection. Update the "
                    "Server."));
        return false;
    }
    VnaAsyncConfigurator *cfg = m_configurator;
    // Kept for comparison in each round: a reconnect changes the generation even when the analyser
    // is connected again.
    const quint64 generation = cfg->currentConnectionGeneration();
    // A fresh id for each detection makes the parser refuse documents that belong to an earlier
    // one.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Read before closing, because the same port is opened again at the end.
    const QString portName = unit->portName();
    // The Server opens the unit by its serial number, so this side has to let go of it first.
    unit->close();
    // The serial travels as the hex of its UTF-8 bytes, so a comma or space in it cannot split the
    // command; "A1" is sent as 4131.
    const QByteArray start =
        ":VNA:ECAL:PORTs:START? " + id.toLatin1() + ',' + info.serialNumber.toUtf8().toHex();
    const QByteArray statusCommand = ":VNA:ECAL:PORTs:STATus? " + id.toLatin1();
    const QByteArray abortCommand = ":VNA:ECAL:PORTs:ABORt? " + id.toLatin1();
    PortDetectionStatus status;
    // A lost or unreadable start reply is not final. The request may have reached the Server, so
    // the loop goes on asking for its status by id.
    bool known =
        queryDevice(start, &reply) && parsePortDetectionStatus(reply, id, info.serialNumber, &status);
    QElapsedTimer clock;
    clock.start();
    bool aborting = false;
    qint64 abortDeadline = 0;
    QString lastError;
    // For endings in which the unit may still be held: it forbids later restoring and returns with
    // the unit closed, since reopening it could collide with the Server.
    auto releaseFailure = [&] {
        m_restoreAllowed = false;
        setError(error,
                 tr("Unable to confirm that Server port detection has released the calibration unit: %1")
                     .arg(lastError));
        return false;
    };
    for (;;) {
        // Checked before anything else in the round, as a new connection can no longer answer for
        // this detection.
        if (!cfg->isConnected() || cfg->currentConnectionGeneration() != generation) {
            lastError = tr("VNA connection changed during electronic calibration port detection");
            return releaseFailure();
        }
        // Needs both flags: after a failed poll, status still holds the previous document and
        // known is false.
        if (known && status.terminal)
            break;
        // Entered once. The aborting flag keeps later rounds from pushing the deadline back.
        if (!aborting && (m_stopRequested.load() || clock.elapsed() >= m_timings.detectionTimeoutMs)) {
            aborting = true;
            abortDeadline = clock.elapsed() + m_timings.detectionAbortTimeoutMs;
            lastError = m_stopRequested.load() ? tr("Electronic calibration was cancelled")
                                               : tr("Server electronic calibration port detection timed out");
        }
        // The last resort when the abort is not confirmed in time; the loop otherwise ends on a
        // terminal document or a changed connection.
        if (aborting && clock.elapsed() >= abortDeadline)
            return releaseFailure();
        std::this_thread::sleep_for(std::chrono::milliseconds(m_timings.detectionPollMs));
        QString why;
        PortDetectionStatus next;
        // The abort request is answered with the same kind of status document, so both go through
        // one parser, and the abort is repeated each round until an ending is reported.
        if (queryDevice(aborting ? abortCommand : statusCommand, &reply, &why) &&
            parsePortDetectionStatus(reply, id, info.serialNumber, &next)) {
            status = next;
            known = true;
            // Maps the Server's 0 to 100 onto 1 to 29 of the whole run; 50 percent gives 1 + 14 =
            // 15.
            emit progressChanged(1 + status.percent * 28 / 100);
        } else {
            known = false;
            // A reply that arrived but did not parse may leave why empty; the earlier reason is
            // then kept.
            if (!why.isEmpty())
                lastError = why;
        }
    }
    // A rejected document may come without the released flag, and testing it here would report a
    // unit still held that the Server never took.
    if (status.state != QLatin1String("rejected")) {
        if (!status.released)
            return releaseFailure();
        // The unit is free but the analyser is not as it was, so the unit is reopened while
        // restoring stays forbidden.
        if (!status.restored)
            m_restoreAllowed = false;
    }
    // Reopened after an unsuccessful detection too, so that failRun can reset its ports. Serial
    // and port count are compared because another unit may have appeared on the same port
    // meanwhile.
    QString openError;
    ElectronicCalibrationUnitInfo again;
    if (!unit->open(portName, &openError) || !unit->queryInfo(&again, &openError) ||
        again.serialNumber != info.serialNumber || again.portCount != info.portCount) {
        unit->close();
        setError(error,
                 tr("Unable to reopen the same electronic calibration unit after Server port detection: %1")
                     .arg(openError));
        return false;
    }
    // A mapping that arrives after a cancel or timeout is discarded, even if the Server finished
    // properly.
    if (status.complete && !aborting && !m_stopRequested.load()) {
        mapping->vna1 = status.vna1;
        mapping->vna2 = status.vna2;
        return true;
    }
    // The Server's own error comes first, then the reason noted while polling, then the general
    // text. The log keeps the untranslated wording.
    if (!status.error.isEmpty()) {
        qWarning().noquote() << "[ECal] Server port detection failed:" << status.error;
        setError(error, translateServerEcalError(status.error));
        return false;
    }
    setError(error,
             lastError.isEmpty() ? tr("Server electronic calibration port detection failed") : lastError);
    return false;
}
