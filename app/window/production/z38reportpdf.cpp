#include "production/z38reportpdf.h"

#include "production/z38reportbundle.h"
#include "production/z38reportdocuments.h"

#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTemporaryFile>
#include <QTextDocument>

bool renderZ38ReportPdf(const QString &path, const Z38TestResult &result, QString *error)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    QTemporaryFile temporary(QFileInfo(path).absolutePath() + QStringLiteral("/.z38_test_pdf_XXXXXX.tmp"));
    if (!temporary.open())
        return fail(QStringLiteral("Unable to create the Z38 Test PDF temporary file."));
    const QString name = temporary.fileName();
    temporary.close();
    {
        QPdfWriter writer(name);
        writer.setResolution(300);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // Seven columns of values with their units fit side by side, one line per cell.
        writer.setPageOrientation(QPageLayout::Landscape);
        writer.setTitle(QStringLiteral("Z38 Test"));
        QTextDocument document;
        document.setHtml(buildZ38ReportHtml(result));
        document.print(&writer);
    }
    QFile rendered(name);
    if (!rendered.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Unable to read the generated Z38 Test PDF report."));
    const QByteArray bytes = rendered.readAll();
    rendered.close();
    if (!bytes.startsWith("%PDF-"))
        return fail(QStringLiteral("The generated Z38 Test PDF report is invalid."));
    return writeZ38ReportFile(path, bytes, error);
}

void registerZ38ReportPdfWriter()
{
    setZ38ReportPdfWriter(&renderZ38ReportPdf);
}
