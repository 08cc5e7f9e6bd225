#include "files/reportpdf.h"

#include <QPageLayout>
#include <QPdfWriter>
#include <QTextDocument>

void printReportPdf(const QString &path, const QString &html, const ReportPdfPage &page)
{
    QPdfWriter writer(path);
    writer.setResolution(page.resolution);
    if (page.size)
        writer.setPageSize(QPageSize(*page.size));
    // Seven columns of values with their units fit side by side, one line per cell.
    writer.setPageOrientation(QPageLayout::Landscape);
    if (!page.title.isEmpty())
        writer.setTitle(page.title);
    QTextDocument document;
    document.setHtml(html);
    document.print(&writer);
}
