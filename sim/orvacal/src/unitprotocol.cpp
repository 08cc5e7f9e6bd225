/*
 * Answers command lines from the options and the current port states. handle() first applies the
 * refused and babbling prefixes, then chooses a branch by the first word and the number of words.
 * Port commands change m_state and rewrite the state file before they reply, while coefficient
 * commands compute each point on demand from OrvaCalPhysics and store nothing. The replies are
 * only built here; the caller sends them and paces an endless stream with endlessLine().
 */
#include "unitprotocol.h"

#include <QFile>
#include <QRegularExpression>

namespace {

// Twelve significant digits, with a point as decimal mark whatever the locale.
QByteArray number(double value)
{
    return QByteArray::number(value, 'g', 12);
}

// Sets *portB to 0 for a one-port standard, which coefficientPoint() uses to tell the two kinds
// apart. The outputs may be filled even when the result is false, so they count only after true.
bool parseCoefficientName(const QString &name, int portCount, int *portA, int *portB, QString *standard)
{
    static const QRegularExpression reflect(QStringLiteral("\\AP([0-9]+)_(OPEN|SHORT|LOAD)\\z"));
    // The two ports stand side by side without a separator, so each is a single digit: P12_THROUGH
    // is ports 1 and 2.
    static const QRegularExpression thru(QStringLiteral("\\AP([0-9])([0-9])_THROUGH\\z"));
    const QString upper = name.toUpper();
    QRegularExpressionMatch m = reflect.match(upper);
    if (m.hasMatch()) {
        *portA = m.captured(1).toInt();
        *portB = 0;
        *standard = m.captured(2);
        return *portA >= 1 && *portA <= portCount;
    }
    m = thru.match(upper);
    if (m.hasMatch()) {
        *portA = m.captured(1).toInt();
        *portB = m.captured(2).toInt();
        *standard = QStringLiteral("THROUGH");
        // Only the ascending name exists: P12_THROUGH is accepted, P21_THROUGH is not.
        return *portA >= 1 && *portA < *portB && *portB <= portCount;
    }
    return false;
}

} // namespace

UnitProtocol::UnitProtocol(Options options) : m_options(std::move(options))
{
    m_state.serial = m_options.serial;
    m_state.portCount = m_options.portCount;
    for (int p = 1; p <= m_options.portCount; ++p)
        m_state.ports.insert(p, QStringLiteral("NONE"));
    // Writes the file with each port at NONE, so a reader finds a state before the first command.
    publishState();
}

double UnitProtocol::frequencyAt(int index) const
{
    // A single point has no interval, and the formula below would divide by zero.
    if (m_options.points <= 1)
        return m_options.startHz;
    // Both ends are included. With the defaults there are 200 intervals of 29.95 MHz, so index 100
    // is 3.005 GHz and index 200 is 6 GHz.
    return m_options.startHz + (m_options.stopHz - m_options.startHz) * index / (m_options.points - 1);
}

void UnitProtocol::publishState() const
{
    if (!m_options.stateFile.isEmpty())
        OrvaCalPhysics::writeState(m_options.stateFile, m_state);
}

// Builds one line: the frequency in GHz, then real and imaginary parts. That makes 3 numbers for a
// reflection and 9 for a through. A bad name or index gives an empty line and *ok false.
QByteArray UnitProtocol::coefficientPoint(const QString &name, int index, bool *ok) const
{
    int a = 0;
    int b = 0;
    QString standard;
    *ok = parseCoefficientName(name, m_options.portCount, &a, &b, &standard) && index >= 0 &&
          index < m_options.points;
    if (!*ok)
        return QByteArray();
    const double f = frequencyAt(index);
    QByteArray line = number(f / 1e9);
    auto add = [&line](OrvaCalPhysics::Complex v) {
        line += ' ' + number(v.real()) + ' ' + number(v.imag());
    };
    if (b == 0) {
        add(OrvaCalPhysics::reflection(a, standard, f));
    } else {
        // On the wire row by row: S11 S12 S21 S22.
        const OrvaCalPhysics::Response r = OrvaCalPhysics::through(a, b, f);
        add(r.s11);
        // Response declares s21 before s12, so following the order of its fields would swap these
        // two.
        add(r.s12);
        add(r.s21);
        add(r.s22);
    }
    return line;
}

QByteArray UnitProtocol::endlessLine(int n) const
{
    // Has the shape of a reflection point, with the frequency rising by 0.001 GHz a line: n = 0
    // gives "0.001 0.5 0".
    return number(1e-3 * (n + 1)) + " 0.5 0";
}

UnitProtocol::Reply UnitProtocol::handle(const QByteArray &raw)
{
    Reply reply;
    // Collapsing runs of blanks keeps empty words out of the split below, so the word counts in
    // the branches can be trusted to match the arguments.
    const QString line = QString::fromLatin1(raw).simplified();
    const QString upper = line.toUpper();
    if (line.isEmpty())
        return reply;
    // The refuse file lets a test turn a fault on while the unit is in use.
    QStringList refused = m_options.refused;
    // Added to a local copy, so a prefix taken out of the file stops applying at the next command.
    // A file that cannot be opened adds nothing.
    QFile refuseFile(m_options.refuseFile);
    if (!m_options.refuseFile.isEmpty() && refuseFile.open(QIODevice::ReadOnly))
        refused += QString::fromUtf8(refuseFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &prefix : qAsConst(refused)) {
        // A plain prefix test: ":PORT" also refuses ":PORT?" and ":PORTS?".
        if (upper.startsWith(prefix.toUpper())) {
            reply.lines << "ERROR 21 Command refused";
            return reply;
        }
    }
    for (const QString &prefix : qAsConst(m_options.babbling)) {
        if (upper.startsWith(prefix.toUpper())) {
            reply.raw = QByteArray(64 * 1024, 'x');
            return reply;
        }
    }
    const QStringList words = line.split(QLatin1Char(' '));
    const QString head = words.at(0).toUpper();
    if (head == QLatin1String("*IDN?")) {
        QString identity =
            QStringLiteral("%1,%2,%3").arg(m_options.vendor, m_options.model, m_options.serial);
        if (m_options.firmwareInIdentity)
            identity += QLatin1Char(',') + m_options.firmware;
        reply.lines << identity.toLatin1();
    } else if (head == QLatin1String(":FIRMWARE?")) {
        reply.lines << m_options.firmware.toLatin1();
    } else if (head == QLatin1String(":PORTS?")) {
        reply.lines << QByteArray::number(m_options.portCount);
    } else if (head == QLatin1String(":TEMP?")) {
        // When unstable, each read moves on by 0.7, from 31 up to 37.3, and the eleventh read is
        // back at 31.
        const double t = m_options.unstableTemperature ? 31.0 + 0.7 * (m_temperatureReads++ % 10) : 35.2;
        reply.lines << number(t);
    } else if (head == QLatin1String(":TEMP:STABLE?")) {
        reply.lines << (m_options.unstableTemperature ? "WAIT" : "READY");
    } else if (head == QLatin1String(":PORT") && words.size() >= 3) {
        const int port = words.at(1).toInt();
        const QString state = words.at(2).toUpper();
        const bool known = state == QLatin1String("OPEN") || state == QLatin1String("SHORT") ||
                           state == QLatin1String("LOAD") || state == QLatin1String("NONE");
        // Text that is not a number parses as 0 and fails here too. The port is checked before the
        // state, so a command wrong in both answers error 31, not 33.
        if (port < 1 || port > m_options.portCount) {
            reply.lines << "ERROR 31 Invalid port";
        } else if (known && words.size() == 3) {
            m_state.ports[port] = state;
            // Runs before the reply is returned, so the file is rewritten before the client can
            // read OK.
            publishState();
            reply.lines << "OK";
        } else if (state == QLatin1String("THROUGH") && words.size() == 4) {
            const int partner = words.at(3).toInt();
            if (partner < 1 || partner > m_options.portCount || partner == port) {
                reply.lines << "ERROR 32 Invalid through partner";
            } else {
                // Both ends are switched together: ":PORT 1 THROUGH 2" also stores "THROUGH 1" for
                // port 2. OrvaCalPhysics::connected() recognises a through by exactly this form,
                // upper case with one partner number.
                m_state.ports[port] = QStringLiteral("THROUGH %1").arg(partner);
                m_state.ports[partner] = QStringLiteral("THROUGH %1").arg(port);
                publishState();
                reply.lines << "OK";
            }
        } else {
            // Also reached by THROUGH without a partner and by a one-port state followed by an
            // extra word.
            reply.lines << "ERROR 33 Invalid port state";
        }
    } else if (head == QLatin1String(":PORT?") && words.size() == 2) {
        const int port = words.at(1).toInt();
        if (port < 1 || port > m_options.portCount) {
            reply.lines << "ERROR 31 Invalid port";
        } else {
            QString state = m_state.ports.value(port);
            // Only the local copy is shortened; m_state and the state file keep the partner.
            if (m_options.wrongReadBack && state.startsWith(QLatin1String("THROUGH")))
                state = QStringLiteral("THROUGH");
            reply.lines << state.toLatin1();
        }
    } else if (head == QLatin1String(":COEFF:LIST?")) {
        reply.lines << "FACTORY";
    } else if (head == QLatin1String(":COEFF:NUM?") && words.size() == 3) {
        bool ok = false;
        // Called only to check the name, with index 0 as an index that exists; the line it returns
        // is dropped.
        coefficientPoint(words.at(2), 0, &ok);
        if (words.at(1).compare(QLatin1String("FACTORY"), Qt::CaseInsensitive) != 0 || !ok)
            reply.lines << "ERROR 41 Unknown coefficient";
        else
            reply.lines << QByteArray::number(m_options.pointCountOverride > 0 ? m_options.pointCountOverride
                                                                               : m_options.points);
    } else if (head == QLatin1String(":COEFF:GET?") && (words.size() == 3 || words.size() == 4)) {
        bool ok = false;
        coefficientPoint(words.at(2), 0, &ok);
        if (words.at(1).compare(QLatin1String("FACTORY"), Qt::CaseInsensitive) != 0 || !ok) {
            reply.lines << "ERROR 41 Unknown coefficient";
        } else if (words.size() == 4) {
            // Kept apart from ok because toInt() returns 0 for text such as "abc", and 0 would
            // pass as the first point.
            bool indexOk = false;
            const int index = words.at(3).toInt(&indexOk);
            const QByteArray point = indexOk ? coefficientPoint(words.at(2), index, &ok) : QByteArray();
            reply.lines << (indexOk && ok ? point : QByteArray("ERROR 42 Invalid point index"));
        } else {
            reply.lines << "START"
                        << "# FACTORY " + words.at(2).toUpper().toLatin1();
            if (m_options.endlessStream) {
                // No END is queued in this case; the caller goes on with endlessLine() after the
                // two header lines.
                reply.endless = true;
            } else {
                // The name was checked above and i stays in range, so ok needs no test here. The
                // default 201 points make a reply of 204 lines.
                for (int i = 0; i < m_options.points; ++i)
                    reply.lines << coefficientPoint(words.at(2), i, &ok);
                reply.lines << "END";
            }
        }
    } else {
        // Known commands with the wrong number of words also land here, for example ":PORT 1",
        // because the count is part of each branch's condition.
        reply.lines << "ERROR 10 Unknown command";
    }
    return reply;
}
