/*
 * Holds the data of one Z38 test run, from item definitions and judged points to the reference
 * curves and the last refused frame. The evaluation code fills item results and frame records, and
 * the report code reads a whole Z38TestResult. Arrays of Z38ItemCount elements share the order of
 * z38TestItems().
 */
#ifndef LUMETRA_PRODUCTION_Z38RECORDS_H
#define LUMETRA_PRODUCTION_Z38RECORDS_H

#include "production/testdevicerecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <array>
#include <complex>

enum class Z38Standard : int { Through = 0, Open = 1, Short = 2, Load = 3 };

struct Z38TestItem
{
    Z38Standard standard = Z38Standard::Through;
    QString sParameter; // "S11", "S22", "S21", "S12"
    double defaultToleranceDb = 0.0;
};

constexpr int Z38ItemCount = 10;
// 401 points make 400 steps; z38FrequencyGrid divides by a literal 400, so both must change
// together.
constexpr int Z38PointCount = 401;

// Allowed deviation in dB per item, in item order.
using Z38ToleranceSet = std::array<double, Z38ItemCount>;

struct Z38TestPoint
{
    double frequencyHz = 0.0;
    double measuredReal = 0.0;
    double measuredImag = 0.0;
    double referenceReal = 0.0;
    double referenceImag = 0.0;
    double measuredDb = 0.0;
    double referenceDb = 0.0;
    double deviationDb = 0.0; // measured - reference
    bool passed = false;
};

struct Z38TestItemResult
{
    int outcome = 0; // a TestOutcome
    QString error;
    QVector<Z38TestPoint> points;
    // Absolute value, so the direction is only seen in the points' deviationDb.
    double maxDeviationDb = 0.0;
    double worstFrequencyHz = 0.0;
    int exceededPoints = 0;
    quint64 physicalSweepId = 0;
};

// A frame that a check refused, with what was expected of it.
struct RejectedFrameRecord
{
    // The defaults are the test's fixed settings; validateZ38Frame replaces only the mask and the
    // frequency limits.
    struct Expected
    {
        int dataStage = 1;
        int sweepType = 0;
        int pointCount = Z38PointCount;
        quint32 traceMask = 0;
        int averageTarget = 1;
        double startHz = 100000.0;
        double stopHz = 6000000000.0;
        double ifBandwidthHz = 1000.0;
    };

    // While false, the other fields mean nothing and the JSON report writes null.
    bool present = false;
    TestFrameHeader actual;
    Expected expected;
    QStringList mismatches;
    // Remarks that did not cause a refusal.
    QStringList warnings;
};

// Where the Z38 test's reference curves came from, and the curves.
struct Mirel5FactoryReference
{
    QString source;
    QString sourceIdentifier;
    QString ecalSerialNumber;
    QString coefficientSet;
    QString sourceSha256;
    // When empty, the report names no reference file.
    QByteArray sourceBytes;
    QJsonObject sourceDocument;
    QJsonArray mapping;
    QDateTime readAt;
    QString sha256;
    QVector<double> frequenciesHz;
    std::array<QVector<std::complex<double>>, Z38ItemCount> curves;
};

// One Z38 test run.
struct Z38TestResult
{
    QString runId; // empty: no result yet
    QString deviceUid;
    QString softwareVersion;
    QString ecalSerialNumber;
    QDateTime startedAt;
    QDateTime finishedAt;
    // The item defaults again, in item order; usesDefaultZ38Tolerances compares against the table,
    // so keep both equal.
    Z38ToleranceSet thresholds{1.0, 1.0, 0.1, 0.1, 0.2, 0.2, 0.2, 0.2, 1.0, 1.0};
    Mirel5FactoryReference reference;
    std::array<Z38TestItemResult, Z38ItemCount> items;
    int outcome = 0;
    QString calibrationFile;
    QString error;
    QString restoreError;
    QString reportError;
    QString reportRoot;
    QString reportDirectory;
    QStringList warnings;
    double requestedStartHz = 100000.0;
    double requestedStopHz = 6000000000.0;
    double startHz = 100000.0;
    double stopHz = 6000000000.0;
    // Both stay 0 when the range is not known, and the report then omits them.
    double ecalCoefficientStartHz = 0.0;
    double ecalCoefficientStopHz = 0.0;
    RejectedFrameRecord lastRejectedFrame;
};

#endif
