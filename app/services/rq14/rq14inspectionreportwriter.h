#ifndef LUMETRA_RQ14_RQ14INSPECTIONREPORTWRITER_H
#define LUMETRA_RQ14_RQ14INSPECTIONREPORTWRITER_H

#include "rq14/inspectionrecords.h"
#include "rq14/inspectionreportdocuments.h"

#include <QByteArray>
#include <QString>
#include <functional>

// The files of an inspection run: its directory below the report root, the checkpoint after
// stages and the report bundle at the end. Every file is written whole or not at all; no run
// directory is ever reused.
namespace Rq14InspectionReportWriter {
QString reportRootForMode(const QString &base, InspectionMode mode);
bool prepareRunDirectory(InspectionResult *result, const QString &reportRoot, QString *error = nullptr);
bool preparedRunDirectory(const InspectionResult &result, QString *directory, QString *error = nullptr);
bool saveCheckpoint(const InspectionResult &result, QString *error = nullptr);
bool saveReport(InspectionResult *result, QString *error = nullptr);
bool writePdfReport(const QString &pdfPath, const InspectionResult &result, QString *error = nullptr);
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr);
QString runTimestamp(const InspectionResult &result);
bool isSafeReportName(const QString &text);

// Prints the report HTML to a PDF file. Printing needs the GUI libraries, so the window layer
// installs it; without one no PDF comes out and the bundle is not complete.
using PdfRenderer = std::function<void(const QString &html, const QString &pdfPath)>;
void setPdfRenderer(PdfRenderer renderer);
} // namespace Rq14InspectionReportWriter

bool isStrictlyInsideDirectory(const QString &base, const QString &candidate);

#endif
