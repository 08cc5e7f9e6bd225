#ifndef LUMETRA_RQ14_INSPECTIONREPORTDOCUMENTS_H
#define LUMETRA_RQ14_INSPECTIONREPORTDOCUMENTS_H

#include "production/reportformat.h"
#include "rq14/inspectionrecords.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The documents of an inspection run, built from its result; pure, no file system.
namespace Rq14InspectionReportWriter {
QJsonObject buildReportJson(const InspectionResult &result, bool reportComplete);
QByteArray buildSnapshotsJson(const InspectionResult &result);
QString buildReportHtml(const InspectionResult &result);
} // namespace Rq14InspectionReportWriter

QJsonObject buildCheckpointJson(const InspectionResult &result);
QByteArray buildPointsCsv(const InspectionResult &result);
QString limitBandText(const InspectionLimitBand &band);
// The documents quote and fill with the production reports' shared helpers.
using ReportFormat::csvQuote;
using ReportFormat::fillTemplateOnce;

#endif
