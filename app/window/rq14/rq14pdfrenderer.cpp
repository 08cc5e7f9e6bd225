#include "rq14/rq14pdfrenderer.h"

#include "files/reportpdf.h"
#include "rq14/rq14inspectionreportwriter.h"

void installRq14PdfRenderer()
{
    Rq14InspectionReportWriter::setPdfRenderer([](const QString &html, const QString &pdfPath) {
        printReportPdf(pdfPath, html, {1200, {}, {}});
    });
}
