#ifndef LUMETRA_RQ14_INSPECTIONREPORTDOCUMENTS_H
#define LUMETRA_RQ14_INSPECTIONREPORTDOCUMENTS_H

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
QString csvQuote(const QString &text);
QString limitBandText(const InspectionLimitBand &band);
// Fills %1..%n of the template in one pass: a placeholder inside a value stays as it is.
QString fillTemplateOnce(const QString &templ, const QStringList &values);

#endif
