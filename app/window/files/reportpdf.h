#ifndef LUMETRA_FILES_REPORTPDF_H
#define LUMETRA_FILES_REPORTPDF_H

#include <QPageSize>
#include <QString>
#include <optional>

// What a report's printed page sets for itself; the rest is the same for every report.
struct ReportPdfPage
{
    int resolution = 1200;
    std::optional<QPageSize::PageSizeId> size; // none: the PDF writer's own default
    QString title;                             // empty: none written
};

// Lays a report's HTML page out as rich text and prints it, landscape, into the PDF at path.
void printReportPdf(const QString &path, const QString &html, const ReportPdfPage &page);

#endif
