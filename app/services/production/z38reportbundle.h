#ifndef LUMETRA_PRODUCTION_Z38REPORTBUNDLE_H
#define LUMETRA_PRODUCTION_Z38REPORTBUNDLE_H

#include "production/z38records.h"

#include <QByteArray>
#include <QString>

// Writes one file completely or not at all.
bool writeZ38ReportFile(const QString &path, const QByteArray &bytes, QString *error = nullptr);
// Renders the report page into a PDF beside the target, checks it, then writes it in place.
bool writeZ38ReportPdf(const QString &path, const Z38TestResult &result, QString *error = nullptr);
// The five files below reportRoot/<device UID>/<stamp>_<run id>; sets reportDirectory.
bool writeZ38ReportBundle(Z38TestResult *result, const QString &reportRoot, QString *error = nullptr);
bool saveZ38TestReport(Z38TestResult *result, QString *error = nullptr);

#endif
