#include "rq14/rq14pdfrenderer.h"

#include "rq14/rq14inspectionreportwriter.h"

#include <QPageLayout>
#include <QPdfWriter>
#include <QTextDocument>

void installRq14PdfRenderer()
{
    Rq14InspectionReportWriter::setPdfRenderer([](const QString &html, const QString &pdfPath) {
        QPdfWriter writer(pdfPath);
        writer.setResolution(1200);
        // Seven columns of values with their units fit side by side, one line per cell.
        writer.setPageOrientation(QPageLayout::Landscape);
        QTextDocument document;
        document.setHtml(html);
        document.print(&writer);
    });
}
