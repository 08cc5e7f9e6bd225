#ifndef LUMETRA_CALIBRATION_ISOLATIONMERGE_H
#define LUMETRA_CALIBRATION_ISOLATIONMERGE_H

#include "calibration/calibrationdocument.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// Merging the factory Isolation into a user's two-port SOLT calibration: both documents are
// checked, the factory Isolation is resampled onto the user's grid by linear interpolation of
// real and imaginary parts, and appended. Pure functions, safe on any thread. A frequency grid
// is a JSON array of strictly increasing numbers (Hz) with at least two values.

struct TwoPortSoltDocument
{
    QJsonObject root;
    QJsonObject isolation; // the Isolation measurement object
    QJsonArray grid;       // the SOLT frequency grid
    QString device;        // "device", trimmed
};

struct IsolationMergeResult
{
    bool ok = false;
    QJsonObject document;
    IsolationSource isolationSource = IsolationSource::None;
    bool merged = false; // a factory Isolation was appended
    QString error;
};

IsolationMergeResult buildIsolationMergeDocument(const QJsonObject &candidate, const QByteArray &factoryData,
                                                 const QString &deviceUid);
IsolationMergeResult mergeFactoryIsolation(const QJsonObject &candidate, const QByteArray &factoryData,
                                           const QString &deviceUid, const QJsonArray &targetGrid);

bool candidateSoltGrid(const QJsonObject &candidate, QJsonArray *grid, QString *error = nullptr);
bool hasValidIsolationMeasurement(const QJsonObject &root);
bool parseTwoPortSoltDocument(const QByteArray &data, bool requireIsolation, TwoPortSoltDocument *document,
                              QString *error = nullptr);
bool validateIsolationDocument(const QByteArray &data, QString *error = nullptr);

bool frequencyGridOfPoints(const QJsonArray &points, QJsonArray *grid, QString *error = nullptr);
bool frequencyValuesOfGrid(const QJsonArray &grid, QList<double> *values, QString *error = nullptr);
bool validateIsolationMatrix(const QJsonArray &points, QString *error = nullptr);
bool resampleIsolation(const QJsonObject &isolation, const QJsonArray &targetGrid, QJsonObject *resampled,
                       QString *error = nullptr);

// Whole-hertz grid from start to stop; empty when the input is unusable. A logarithmic grid
// rounds start·ratio^i and ends exactly on stop.
QJsonArray buildFrequencyGrid(double startHz, double stopHz, quint32 points, bool logarithmic);

#endif
