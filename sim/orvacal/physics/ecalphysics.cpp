/*
 * Models the calibration standards as S-parameters over frequency and keeps the unit's port states
 * in a small JSON file. A reflection starts as a terminal impedance and is then turned by its
 * port's own delay; a through is one delayed path with a different match at each end. connected()
 * chooses between them from the port states that writeState() stores and readState() loads.
 */
#include "ecalphysics.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cmath>

namespace OrvaCalPhysics {

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double Z0 = 50.0;

// One-way delay from the unit's connector to its switch, different per port.
double portDelayS(int port)
{
    return (30.0 + 6.0 * port) * 1e-12;
}

// The phase uses 4 pi, not 2 pi, because a reflected wave crosses the delay twice. Port 1 has 36
// ps each way, and at 6 GHz the loss factor is 0.982.
Complex offset(int port, double f)
{
    const double loss = 1.0 - 0.003 * (f / 1e9);
    return loss * std::exp(Complex(0.0, -4.0 * Pi * f * portDelayS(port)));
}

Complex gammaOf(Complex z)
{
    return (z - Z0) / (z + Z0);
}

// Returns 0 for no partner, also when the second word is not a number. connected() only compares
// ports above 0, so 0 never matches.
int partnerOf(const QString &state)
{
    const QStringList words = state.simplified().split(QLatin1Char(' '));
    if (words.size() == 2 && words.at(0) == QLatin1String("THROUGH"))
        return words.at(1).toInt();
    return 0;
}

} // namespace

Complex reflection(int unitPort, const QString &state, double f)
{
    const double w = 2.0 * Pi * f;
    const QString word = state.simplified().toUpper();
    Complex terminal;
    if (word == QLatin1String("OPEN")) {
        const double c = (8.0 + unitPort) * 1e-15;
        // This is gammaOf() of 1/(jwC) with both sides multiplied by jwC, so f = 0 gives 1 instead
        // of a division by zero.
        terminal = (Complex(1.0, -w * c * Z0)) / (Complex(1.0, w * c * Z0));
    } else if (word == QLatin1String("SHORT")) {
        const double l = (5.0 + unitPort) * 1e-12;
        terminal = gammaOf(Complex(0.0, w * l));
    } else if (word == QLatin1String("LOAD")) {
        terminal = gammaOf(Complex(50.5, w * 15e-12));
    } else {
        // NONE, THROUGH and unknown words all end here; at low frequency the result is 30/130,
        // about 0.23.
        terminal = gammaOf(Complex(80.0, w * 40e-12));
    }
    return offset(unitPort, f) * terminal;
}

Response through(int fromPort, int toPort, double f)
{
    const double loss = 1.0 - 0.004 * (f / 1e9);
    const double delay = portDelayS(fromPort) + portDelayS(toPort) + 45e-12;
    const Complex t = loss * std::exp(Complex(0.0, -2.0 * Pi * f * delay));
    // The match differs at the two ends, so a reversed through is told apart.
    const Complex rLow = 0.010 * std::exp(Complex(0.0, -2.0 * Pi * f * 50e-12));
    const Complex rHigh = 0.015 * std::exp(Complex(0.0, -2.0 * Pi * f * 60e-12));
    const bool forward = fromPort < toPort;
    return Response{forward ? rLow : rHigh, t, t, forward ? rHigh : rLow};
}

Response connected(const UnitState &state, int a, int b, double f)
{
    const QString stateA = state.ports.value(a, QStringLiteral("NONE"));
    const QString stateB = state.ports.value(b, QStringLiteral("NONE"));
    if (a > 0 && b > 0 && a != b && (partnerOf(stateA) == b || partnerOf(stateB) == a))
        return through(a, b, f);
    Response r;
    r.s11 = a > 0 ? reflection(a, stateA, f) : Complex(1.0, 0.0);
    r.s22 = b > 0 ? reflection(b, stateB, f) : Complex(1.0, 0.0);
    r.s21 = r.s12 = Complex(0.0, 0.0);
    return r;
}

bool writeState(const QString &path, const UnitState &state)
{
    QJsonObject ports;
    for (auto it = state.ports.cbegin(); it != state.ports.cend(); ++it)
        ports.insert(QString::number(it.key()), it.value());
    const QJsonObject root{{QStringLiteral("serial"), state.serial},
                           {QStringLiteral("portCount"), state.portCount},
                           {QStringLiteral("ports"), ports}};
    // commit() swaps the finished file in, so a reader opening the path meanwhile gets a whole
    // state. It also reports an earlier failed write, which is why write() is not checked.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
    return file.commit();
}

bool readState(const QString &path, UnitState *state)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject root = QJsonDocument::fromJson(file.read(1 << 16)).object();
    // Bad JSON, or an object cut off by the 65536-byte read limit, comes out empty and leaves
    // *state untouched.
    if (root.isEmpty())
        return false;
    state->serial = root.value(QStringLiteral("serial")).toString();
    state->portCount = root.value(QStringLiteral("portCount")).toInt();
    state->ports.clear();
    const QJsonObject ports = root.value(QStringLiteral("ports")).toObject();
    for (auto it = ports.begin(); it != ports.end(); ++it)
        state->ports.insert(it.key().toInt(), it.value().toString());
    return true;
}

} // namespace OrvaCalPhysics
