/*
 * Extracts the shared frequency grid from a factory calibration's JSON and binds it to the exact
 * bytes it came from. The marker builder first has the calibration validated for the given model
 * and serial, then accepts only a default calibration with factory isolation, and finally hands
 * the checked bytes to the grid parser. Each stage stops at its first failure and leaves a
 * translated message, so a marker with ok set has passed all of them.
 */
#include "rq14/factorycalreference.h"

#include "calibration/defaultcalibration.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace {

// The translated messages below spell out 1001 points and 100 kHz to 6 GHz, so they must change
// together with these constants.
constexpr int kGridPoints = 1001;
constexpr double kGridStartHz = 100000.0;
constexpr double kGridStopHz = 6000000000.0;
constexpr double kToleranceHz = 0.5;

QString tr(const char *text)
{
    return QCoreApplication::translate("Rq14Inspection", text);
}

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

bool parseFactoryCalFrequencyGrid(const QByteArray &bytes, QVector<double> *grid, QString *error)
{
    if (error)
        error->clear();
    if (!grid)
        return fail(error, tr("Frequency-grid output is null"));
    // Cleared before any parsing and filled only at the very end, so a failed call leaves the
    // caller with an empty grid, never a partial one.
    grid->clear();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return fail(error, tr("FactoryCal file is not valid JSON"));
    const QJsonArray measurements = document.object().value(QStringLiteral("measurements")).toArray();
    if (measurements.isEmpty())
        return fail(error, tr("FactoryCal file has no measurement data"));

    QVector<double> reference;
    for (const QJsonValue &measurement : measurements) {
        const QJsonArray points = measurement.toObject()
                                      .value(QStringLiteral("data"))
                                      .toObject()
                                      .value(QStringLiteral("points"))
                                      .toArray();
        // Measurements without points are skipped rather than rejected; the check after the loop
        // catches a file in which none has any.
        if (points.isEmpty())
            continue;
        if (points.size() != kGridPoints)
            return fail(error, tr("FactoryCal measurements must contain 1001 points"));
        QVector<double> measured;
        measured.reserve(kGridPoints);
        for (const QJsonValue &point : points) {
            const QJsonValue frequency = point.toObject().value(QStringLiteral("frequency"));
            // isDouble also rejects a missing key and a number written as a JSON string.
            if (!frequency.isDouble() || !std::isfinite(frequency.toDouble()))
                return fail(error, tr("FactoryCal frequency grid contains an invalid value"));
            const double f = frequency.toDouble();
            if (!measured.isEmpty() && !(f > measured.constLast()))
                return fail(error, tr("FactoryCal frequency grid is duplicated or unordered"));
            measured.append(f);
        }
        if (std::abs(measured.constFirst() - kGridStartHz) > kToleranceHz ||
            std::abs(measured.constLast() - kGridStopHz) > kToleranceHz)
            return fail(error, tr("FactoryCal frequency range is not 100 kHz to 6 GHz"));
        if (reference.isEmpty()) {
            reference = measured;
            continue;
        }
        // Later grids are compared with the first one used, not with their predecessor, so small
        // offsets cannot add up from one measurement to the next. 1000000.4 Hz against 1000000.0
        // Hz matches, 1000000.6 Hz does not.
        for (int i = 0; i < kGridPoints; ++i)
            if (std::abs(measured.at(i) - reference.at(i)) > kToleranceHz)
                return fail(error, tr("FactoryCal measurement frequency grids do not match"));
    }
    if (reference.isEmpty())
        return fail(error, tr("FactoryCal file has no usable frequency grid"));
    *grid = reference;
    return true;
}

FactoryCalSourceMarker buildFactoryCalSourceMarker(const QString &path, const QString &model,
                                                   const QString &serial)
{
    FactoryCalSourceMarker marker;
    marker.path = QDir::cleanPath(path);
    const FactoryCalibrationFileCheck check =
        validateFactoryCalibrationFile(path, model.trimmed(), serial.trimmed());
    // From here on a failure returns the marker with its path and an error, but with ok false and
    // no bytes, grid or hash.
    if (!check.ok) {
        marker.error = check.error;
        return marker;
    }
    if (!check.origin.defaultCalibration || check.origin.isolationSource != IsolationSource::Factory) {
        marker.error = tr("FactoryCal source marker is invalid");
        return marker;
    }
    QVector<double> grid;
    QString error;
    if (!parseFactoryCalFrequencyGrid(check.data, &grid, &error)) {
        marker.error = error;
        return marker;
    }
    // Grid, stored bytes and hash all come from the same check.data. Reading the path again here
    // could pair a grid with the hash of a file changed in between.
    marker.bytes = check.data;
    marker.frequencyGrid = grid;
    marker.sha256 =
        QString::fromLatin1(QCryptographicHash::hash(marker.bytes, QCryptographicHash::Sha256).toHex());
    marker.ok = true;
    return marker;
}
