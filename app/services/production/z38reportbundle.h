#ifndef LUMETRA_PRODUCTION_Z38REPORTBUNDLE_H
#define LUMETRA_PRODUCTION_Z38REPORTBUNDLE_H

#include "files/atomicfile.h"
#include "production/z38records.h"

#include <QByteArray>
#include <QString>
#include <functional>

// Writes one file completely or not at all; a link in the target's place is refused.
bool writeZ38ReportFile(const QString &path, const QByteArray &bytes, QString *error = nullptr);
// The messages of a failed whole-file write of the report file at path.
FileWriteTexts z38ReportFileTexts(const QString &path, const FileWrite &write);
// The PDF page is rendered by the window layer (it needs the GUI's text layout); the window
// registers its writer once. Without one, a bundle fails at its PDF.
using Z38ReportPdfWriter =
    std::function<bool(const QString &path, const Z38TestResult &result, QString *error)>;
void setZ38ReportPdfWriter(Z38ReportPdfWriter writer);
bool writeZ38ReportPdf(const QString &path, const Z38TestResult &result, QString *error = nullptr);
// The five files below reportRoot/<device UID>/<stamp>_<run id>; sets reportDirectory.
bool writeZ38ReportBundle(Z38TestResult *result, const QString &reportRoot, QString *error = nullptr);
bool saveZ38TestReport(Z38TestResult *result, QString *error = nullptr);

#endif
