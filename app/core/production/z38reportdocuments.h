#ifndef LUMETRA_PRODUCTION_Z38REPORTDOCUMENTS_H
#define LUMETRA_PRODUCTION_Z38REPORTDOCUMENTS_H

#include "production/z38records.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The reference document ("Z38Test.Reference.v3") of a reference record.
QJsonObject referenceDocumentJson(const Mirel5FactoryReference &reference);
// report.json ("z38_test_report", version 6).
QJsonObject buildZ38ReportJson(const Z38TestResult &result);
// points.csv, UTF-8, one line per judged point with finite numbers.
QByteArray buildZ38PointsCsv(const Z38TestResult &result);
// The PDF page as HTML.
QString buildZ38ReportHtml(const Z38TestResult &result);

bool isValidRunId(const QString &runId);
bool isValidDeviceUid(const QString &deviceUid);
// "<base>/Z38Test", absolute and clean; empty for a blank base.
QString z38ReportRoot(const QString &reportBase);
// The run folder's time stamp: startedAt in UTC, else now.
QString z38RunTimestamp(const Z38TestResult &result);
QString z38ReportPdfName(const Z38TestResult &result);
// printf's %.17g; empty when not finite.
QString z38Number(double value);

#endif
