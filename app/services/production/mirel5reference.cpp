/*
 * Validates a calibration unit's factory coefficients and resamples them into the ten reference
 * curves of the Z38 test. loadMirel5FactoryReference first checks the grid, the unit and the port
 * mapping, then each of the seven coefficients it needs, and only then interpolates. The four
 * through curves share one two-port coefficient, while the six reflection curves take one
 * coefficient each. The descriptive fields and both digests are filled in after every curve has
 * succeeded, so a false result can leave a reference with some curves but no source data.
 */
#include "production/mirel5reference.h"

#include "production/z38evaluation.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>

namespace {

// Free functions have no class context of their own, so the messages are looked up under
// "Z38Test"; changing that string would detach them from their translations.
QString tr(const char *text)
{
    return QCoreApplication::translate("Z38Test", text);
}

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// The unit driver keeps two-port points as S11, S21, S12, S22; documents and indices here are
// row-major (S11, S12, S21, S22).
std::complex<double> valueAt(const ElectronicCalibrationCoefficientPoint &point, int ports, int rowMajorIndex)
{
    int storage = rowMajorIndex;
    // 3 - index swaps the two middle entries and nothing else: row-major 1 (S12) reads storage 2,
    // and row-major 2 (S21) reads storage 1. S11 and S22 sit at 0 and 3 in both layouts.
    if (ports == 2 && (rowMajorIndex == 1 || rowMajorIndex == 2))
        storage = 3 - rowMajorIndex;
    return point.values.value(storage);
}

QJsonObject complexJson(const std::complex<double> &value)
{
    return QJsonObject{{QStringLiteral("real"), value.real()}, {QStringLiteral("imag"), value.imag()}};
}

// Becomes part of the source document, so a changed temperature reading alone changes
// sourceSha256, even when the coefficients are the same.
QJsonObject unitIdentityJson(const ElectronicCalibrationCoefficients &unit)
{
    return QJsonObject{
        {QStringLiteral("vendor"), unit.vendor},
        {QStringLiteral("model"), unit.model},
        {QStringLiteral("serialNumber"), unit.serialNumber},
        {QStringLiteral("firmwareVersion"), unit.firmwareVersion},
        {QStringLiteral("portCount"), unit.portCount},
        {QStringLiteral("temperatureCelsius"), unit.temperatureCelsius},
        {QStringLiteral("temperatureStable"), unit.temperatureStable},
        {QStringLiteral("temperatureStatus"), unit.temperatureStatus},
    };
}

// Writes the coefficient at its own frequencies, before any interpolation, with the values of each
// point in row-major order. A two-port point therefore lists S11, S12, S21, S22 although the unit
// stores S21 second.
QJsonObject factoryCoefficientJson(const ElectronicCalibrationCoefficient &c)
{
    QJsonArray points;
    const int count = c.portCount * c.portCount;
    for (const ElectronicCalibrationCoefficientPoint &point : c.points) {
        QJsonArray values;
        for (int k = 0; k < count; ++k)
            values.append(complexJson(valueAt(point, c.portCount, k)));
        points.append(QJsonObject{{QStringLiteral("frequencyHz"), point.frequencyHz},
                                  {QStringLiteral("sParameters"), values}});
    }
    return QJsonObject{{QStringLiteral("name"), c.name},
                       {QStringLiteral("ports"), c.portCount},
                       {QStringLiteral("points"), points}};
}

bool checkFactoryCoefficient(const ElectronicCalibrationCoefficients &unit, const QString &name,
                             double startHz, double stopHz, QString *error)
{
    // Presence is tested here because the loader later fetches coefficients with value(), which
    // would hand back an empty default for a missing name instead of failing.
    const auto it = unit.coefficients.constFind(name);
    if (it == unit.coefficients.cend())
        return fail(error, tr("Mirel5 FACTORY is missing coefficient %1").arg(name));
    QString why;
    if (!validateCoefficient(it.value(), &why))
        return fail(error, tr("Mirel5 FACTORY coefficient %1 is invalid: %2").arg(name, why));
    if (!coefficientCoversRange(it.value(), startHz, stopHz))
        return fail(error,
                    tr("Mirel5 FACTORY coefficient %1 does not cover the test frequency range").arg(name));
    return true;
}

// Samples one S-parameter of a coefficient at every grid frequency, interpolating real and
// imaginary parts linearly. The points must be non-empty and ascending in frequency, since the
// search is binary and the ends are read directly. On failure the curve holds the values appended
// so far.
bool interpolateFactoryCoefficient(const ElectronicCalibrationCoefficient &c, int index,
                                   const QVector<double> &grid, QVector<std::complex<double>> *curve,
                                   QString *error)
{
    if (index < 0 || index >= c.portCount * c.portCount)
        return fail(error, tr("Mirel5 FACTORY coefficient %1 has an invalid S-parameter index").arg(c.name));
    curve->clear();
    curve->reserve(grid.size());
    const auto &points = c.points;
    for (double f : grid) {
        // Finds the first point at or above f, so the cases below are: f beyond the last point, f
        // at or below the first, f practically on a point, and f between two points.
        const auto found = std::lower_bound(points.cbegin(), points.cend(), f,
                                            [](const ElectronicCalibrationCoefficientPoint &p, double value) {
                                                return p.frequencyHz < value;
                                            });
        std::complex<double> value;
        if (found == points.cend()) {
            // Half a hertz of overshoot is taken as rounding and gets the end value: with a last
            // point at 6 GHz, 6 GHz + 0.4 Hz is accepted and 6 GHz + 1 Hz is refused.
            if (f - points.last().frequencyHz > 0.5)
                return fail(error, tr("Mirel5 FACTORY interpolation does not allow extrapolation"));
            value = valueAt(points.last(), c.portCount, index);
        } else if (found == points.cbegin()) {
            if (found->frequencyHz - f > 0.5)
                return fail(error, tr("Mirel5 FACTORY interpolation does not allow extrapolation"));
            value = valueAt(*found, c.portCount, index);
        } else if (std::abs(found->frequencyHz - f) <= 0.5) {
            value = valueAt(*found, c.portCount, index);
        } else {
            const auto &a = *(found - 1);
            const auto &b = *found;
            // For points at 1 MHz and 2 MHz and f = 1.25 MHz, t is 0.25, giving three quarters of
            // the lower value and one quarter of the upper.
            const double t = (f - a.frequencyHz) / (b.frequencyHz - a.frequencyHz);
            const std::complex<double> va = valueAt(a, c.portCount, index);
            const std::complex<double> vb = valueAt(b, c.portCount, index);
            value = {va.real() + (vb.real() - va.real()) * t, va.imag() + (vb.imag() - va.imag()) * t};
        }
        curve->append(value);
    }
    return true;
}

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

bool loadMirel5FactoryReference(const ElectronicCalibrationCoefficients &unit, int p1, int p2,
                                const QVector<double> &grid, Mirel5FactoryReference *reference,
                                QString *error)
{
    if (!reference)
        return fail(error, tr("Z38 Test reference output is null"));
    *reference = Mirel5FactoryReference();
    if (grid.size() != Z38PointCount)
        return fail(error, tr("Z38 Test target frequency grid must contain 401 points"));
    // Strictly ascending frequencies make first() and last() the true limits of the grid, which
    // the coverage check below relies on. The isfinite test is needed because NaN would pass both
    // comparisons.
    for (int i = 0; i < grid.size(); ++i)
        if (!std::isfinite(grid.at(i)) || grid.at(i) <= 0.0 || (i > 0 && grid.at(i) <= grid.at(i - 1)))
            return fail(error, tr("Z38 Test target frequency grid is invalid"));
    if (unit.serialNumber.trimmed().isEmpty())
        return fail(error, tr("Mirel5 serial number is empty"));
    if (unit.coefficientSet.compare(QLatin1String("FACTORY"), Qt::CaseInsensitive) != 0)
        return fail(error, tr("Mirel5 reference data must come from the FACTORY coefficient set"));
    if (p1 < 1 || p1 > unit.portCount || p2 < 1 || p2 > unit.portCount || p1 == p2)
        return fail(error, tr("Mirel5 to VNA port mapping is invalid"));

    // The order is fixed by coefficientOf below, which addresses these names by position: the
    // through first, then OPEN, SHORT and LOAD, each for p1 before p2.
    const QStringList names{throughCoefficientName(p1, p2),
                            coefficientName(p1, QStringLiteral("OPEN")),
                            coefficientName(p2, QStringLiteral("OPEN")),
                            coefficientName(p1, QStringLiteral("SHORT")),
                            coefficientName(p2, QStringLiteral("SHORT")),
                            coefficientName(p1, QStringLiteral("LOAD")),
                            coefficientName(p2, QStringLiteral("LOAD"))};
    for (const QString &name : names)
        if (!checkFactoryCoefficient(unit, name, grid.first(), grid.last(), error))
            return false;

    // Row-major indices for the first four items. With p1 < p2 they are 0, 3, 2, 1 (S11, S22, S21,
    // S12). With p1 > p2 the analyser sees the through from the other side, so both port numbers
    // swap and the indices become 3, 0, 1, 2.
    const int throughIndex[4] = {p1 < p2 ? 0 : 3, p1 < p2 ? 3 : 0, p1 < p2 ? 2 : 1, p1 < p2 ? 1 : 2};
    // Maps each test item to its entry in names, in the order of z38TestItems(). Item 7, for
    // example, gives 4, the SHORT at p2. Reflection coefficients are read at index 0.
    const int coefficientOf[Z38ItemCount] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6};
    QJsonArray mapping;
    for (int i = 0; i < Z38ItemCount; ++i) {
        const ElectronicCalibrationCoefficient &c = unit.coefficients.value(names.at(coefficientOf[i]));
        const int index = i < 4 ? throughIndex[i] : 0;
        if (!interpolateFactoryCoefficient(c, index, grid, &reference->curves[size_t(i)], error))
            return false;
        const Z38TestItem &item = z38TestItems()[size_t(i)];
        mapping.append(QJsonObject{{QStringLiteral("standard"), z38StandardName(item.standard)},
                                   {QStringLiteral("parameter"), item.sParameter},
                                   {QStringLiteral("coefficient"), c.name},
                                   {QStringLiteral("coefficientParameterIndex"), index}});
    }

    QJsonArray coefficients;
    for (const QString &name : names)
        coefficients.append(factoryCoefficientJson(unit.coefficients.value(name)));
    const QJsonObject source{
        {QStringLiteral("coefficientSet"), unit.coefficientSet},
        {QStringLiteral("coefficients"), coefficients},
        {QStringLiteral("identity"), unitIdentityJson(unit)},
        {QStringLiteral("portMapping"),
         QJsonObject{{QStringLiteral("mirel5PortForVna1"), p1}, {QStringLiteral("mirel5PortForVna2"), p2}}},
        {QStringLiteral("schema"), QStringLiteral("Z38Test.Mirel5Factory.v1")},
        {QStringLiteral("source"), QStringLiteral("mirel5_factory_coefficients")},
    };
    const QString setName = unit.coefficientSet.toUpper();
    // The hash is taken over exactly these bytes, so they are kept beside the parsed document.
    // Serialising again with other formatting would not reproduce sourceSha256.
    reference->sourceBytes = QJsonDocument(source).toJson(QJsonDocument::Compact);
    reference->sourceDocument = source;
    reference->source = QStringLiteral("mirel5_factory_coefficients");
    reference->sourceIdentifier = QStringLiteral("Mirel5/%1/%2").arg(unit.serialNumber, setName);
    reference->ecalSerialNumber = unit.serialNumber;
    reference->coefficientSet = setName;
    reference->sourceSha256 = sha256Hex(reference->sourceBytes);
    reference->mapping = mapping;
    reference->readAt = QDateTime::currentDateTimeUtc();
    reference->frequenciesHz = grid;

    QJsonArray curves;
    for (const auto &curve : reference->curves) {
        QJsonArray values;
        for (const auto &v : curve)
            values.append(
                QJsonObject{{QStringLiteral("imag"), v.imag()}, {QStringLiteral("real"), v.real()}});
        curves.append(values);
    }
    QJsonArray frequencies;
    for (double f : grid)
        frequencies.append(f);
    // This second digest covers only the interpolated curves and their grid, not the unit's
    // identity or the read time. Equal curves on an equal grid thus give an equal sha256.
    // QJsonObject keeps its keys sorted, so insertion order does not matter.
    const QJsonObject digest{{QStringLiteral("curves"), curves},
                             {QStringLiteral("frequenciesHz"), frequencies}};
    reference->sha256 = sha256Hex(QJsonDocument(digest).toJson(QJsonDocument::Compact));
    return true;
}
