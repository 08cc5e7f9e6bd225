/*
 * Prints a Z38 test result as HTML into a temporary PDF, lets writeRenderedPdf bring it to its
 * target, and turns a failed write into a text for the caller.
 */
#include "production/z38reportpdf.h"

#include "files/reportfile.h"
#include "files/reportpdf.h"
#include "production/z38reportbundle.h"
#include "production/z38reportdocuments.h"

namespace {

void printZ38Report(const QString &pdfPath, const Z38TestResult &result)
{
    printReportPdf(pdfPath, buildZ38ReportHtml(result), {300, QPageSize::A4, QStringLiteral("Z38 Test")});
}

} // namespace

bool renderZ38ReportPdf(const QString &path, const Z38TestResult &result, QString *error)
{
    const FileWrite written = writeRenderedPdf(
        path, QStringLiteral(".z38_test_pdf_XXXXXX.tmp"),
        [&result](const QString &temporaryPath) { printZ38Report(temporaryPath, result); },
        TargetLink::Refuse);
    if (written.ok())
        return true;
    // The caller may pass null and go by the return value alone. The report files' common texts
    // are taken first, then three are replaced by ones that name the PDF.
    if (error) {
        FileWriteTexts texts = z38ReportFileTexts(path, written);
        texts.temporary = QStringLiteral("Unable to create the Z38 Test PDF temporary file.");
        texts.read = QStringLiteral("Unable to read the generated Z38 Test PDF report.");
        texts.notPdf = QStringLiteral("The generated Z38 Test PDF report is invalid.");
        *error = fileWriteFailureText(written, texts);
    }
    return false;
}

void registerZ38ReportPdfWriter()
{
    setZ38ReportPdfWriter(&renderZ38ReportPdf);
}
