#ifndef LUMETRA_PRODUCTION_Z38REPORTPDF_H
#define LUMETRA_PRODUCTION_Z38REPORTPDF_H

#include "production/z38records.h"

#include <QString>

// Lays the report page out and prints it into a PDF beside the target, checks it, then writes
// it in place through the bundle's atomic file write; the target is touched only then.
bool renderZ38ReportPdf(const QString &path, const Z38TestResult &result, QString *error = nullptr);
// Makes the bundle writer use renderZ38ReportPdf; safe to call more than once.
void registerZ38ReportPdfWriter();

#endif
