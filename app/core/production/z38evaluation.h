#ifndef LUMETRA_PRODUCTION_Z38EVALUATION_H
#define LUMETRA_PRODUCTION_Z38EVALUATION_H

#include "production/z38records.h"

#include <QString>
#include <QVector>
#include <array>
#include <complex>

// The ten items: Through S11, S22, S21, S12; Open S11, S22; Short S11, S22; Load S11, S22.
const std::array<Z38TestItem, Z38ItemCount> &z38TestItems();
Z38ToleranceSet defaultZ38Tolerances();
QString z38StandardName(Z38Standard standard);
// The fixed form report.json keeps: "PASS" and "FAIL" in English, the others translated.
QString z38OutcomeDisplayName(int outcome);
// What the window and the PDF show: every outcome in the interface's language.
QString z38OutcomeShownName(int outcome);
// "not_run", "pass", "fail", "error", "cancelled"; anything else "not_run".
QString z38OutcomeName(int outcome);

Z38TestItemResult evaluateZ38TestItem(const QVector<double> &measuredFrequencies,
                                      const QVector<std::complex<double>> &measured,
                                      const QVector<std::complex<double>> &reference,
                                      const QVector<double> &referenceFrequencies, double toleranceDb,
                                      quint64 physicalSweepId);
Z38TestItemResult failZ38TestItem(Z38TestItemResult &working, const QString &message);
int overallZ38Outcome(const std::array<Z38TestItemResult, Z38ItemCount> &items);

RejectedFrameRecord checkZ38FrameHeader(const TestFrameHeader &header,
                                        const RejectedFrameRecord::Expected &expected);
QString frameMismatchSummary(const RejectedFrameRecord &record);
// 401 points from start to stop; empty when the range is not usable.
QVector<double> z38FrequencyGrid(double startHz, double stopHz);
// The acceptance of one candidate frame of the Z38 test's Single sweeps.
bool validateZ38Frame(double startHz, double stopHz, quint32 sParameterMask, const FrameQueryResult &frame,
                      RejectedFrameRecord *record = nullptr, QString *error = nullptr);

// "Through_S11", ... below the group "Z38Test".
QString z38ToleranceKey(int itemIndex);
bool validateZ38Tolerances(const Z38ToleranceSet &tolerances, QString *error = nullptr);
bool usesDefaultZ38Tolerances(const Z38ToleranceSet &tolerances);

#endif
