/*
 * Stores a Z38 result as a folder of report files, one folder per device and run.
 * writeZ38ReportBundle() checks the identifiers, creates the folder, then writes the files one
 * after another and stops at the first failure. The CSV and JSON files go through saveWholeFile(),
 * while the PDF goes to a writer that must have been registered beforehand. Errors travel as a
 * false return plus a text in an optional string.
 */
#include "production/z38reportbundle.h"

#include "production/z38reportdocuments.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

namespace {

// The result is false in every case, so a caller can set the text and leave in one return
// statement.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// A link anywhere below the report root could send the bundle somewhere else.
bool linkFree(const QString &path)
{
    return !QFileInfo(path).isSymLink();
}

} // namespace

FileWriteTexts z38ReportFileTexts(const QString &path, const FileWrite &write)
{
    const QString why =
        write.failed == FileWrite::Step::Link ? QStringLiteral("the target is a link") : write.reason;
    FileWriteTexts texts;
    // The two-argument arg() fills %1 and %2 in one pass, so a path that itself contains %2 is not
    // expanded again.
    texts.open = QStringLiteral("Unable to open %1 for writing: %2").arg(path, why);
    texts.write = QStringLiteral("Failed to write %1: %2").arg(path, why);
    texts.commit = QStringLiteral("Failed to commit %1: %2").arg(path, why);
    return texts;
}

bool writeZ38ReportFile(const QString &path, const QByteArray &bytes, QString *error)
{
    const FileWrite write = saveWholeFile(path, bytes, TargetLink::Refuse);
    return write.ok() || fail(error, fileWriteFailureText(write, z38ReportFileTexts(path, write)));
}

static Z38ReportPdfWriter &registeredPdfWriter()
{
    // A function-local static exists from its first use, whatever the order of static
    // initialisation elsewhere.
    static Z38ReportPdfWriter writer;
    return writer;
}

void setZ38ReportPdfWriter(Z38ReportPdfWriter writer)
{
    registeredPdfWriter() = std::move(writer);
}

bool writeZ38ReportPdf(const QString &path, const Z38TestResult &result, QString *error)
{
    const Z38ReportPdfWriter &writer = registeredPdfWriter();
    // Calling an empty std::function would throw, so a missing writer becomes an ordinary error.
    if (!writer)
        return fail(error, QStringLiteral("Unable to create the Z38 Test PDF temporary file."));
    return writer(path, result, error);
}

bool writeZ38ReportBundle(Z38TestResult *result, const QString &reportRoot, QString *error)
{
    if (error)
        error->clear();
    if (!result)
        return fail(error, QStringLiteral("Z38 Test report result is null."));
    // Checked before the UID goes into any path.
    if (!isValidDeviceUid(result->deviceUid) || !isValidRunId(result->runId))
        return fail(error, QStringLiteral("Z38 Test device or run identifier is invalid."));
    const QString root = reportRoot.trimmed();
    if (root.isEmpty())
        return fail(error, QStringLiteral("Z38 Test report directory is empty."));
    const QString deviceFolder = QDir::cleanPath(QDir(root).absoluteFilePath(result->deviceUid));
    const QString folder = QDir::cleanPath(
        QDir(deviceFolder)
            .absoluteFilePath(QStringLiteral("%1_%2").arg(z38RunTimestamp(*result), result->runId)));
    const QString cannotCreate = QStringLiteral("Unable to create Z38 Test report directory: %1").arg(folder);
    // mkpath() would follow an existing link, so the root and both folders below it are tested
    // first; a folder that does not exist yet passes.
    for (const QString &step : {QDir::cleanPath(QDir(root).absolutePath()), deviceFolder, folder})
        if (!linkFree(step))
            return fail(error, cannotCreate);
    if (!QDir().mkpath(folder))
        return fail(error, cannotCreate);
    // Now that the folders must exist, each one is tested again and must also be a real directory.
    for (const QString &step : {QDir::cleanPath(QDir(root).absolutePath()), deviceFolder, folder})
        if (!linkFree(step) || !QFileInfo(step).isDir())
            return fail(error, cannotCreate);
    const QDir dir(folder);
    // Without source bytes this file is left out, and the folder ends up with four files.
    if (!result->reference.sourceBytes.isEmpty() &&
        !writeZ38ReportFile(dir.filePath(QStringLiteral("mirel5_factory_reference.json")),
                            result->reference.sourceBytes, error))
        return false;
    if (!writeZ38ReportFile(
            dir.filePath(QStringLiteral("reference.json")),
            QJsonDocument(referenceDocumentJson(result->reference)).toJson(QJsonDocument::Indented), error))
        return false;
    if (!writeZ38ReportFile(dir.filePath(QStringLiteral("points.csv")), buildZ38PointsCsv(*result), error))
        return false;
    if (!writeZ38ReportPdf(dir.filePath(z38ReportPdfName(*result)), *result, error))
        return false;
    if (!writeZ38ReportFile(dir.filePath(QStringLiteral("report.json")),
                            QJsonDocument(buildZ38ReportJson(*result)).toJson(QJsonDocument::Indented),
                            error))
        return false;
    // Reached only after every write succeeded; a failure returns earlier, with the files already
    // written left in place.
    result->reportDirectory = folder;
    return true;
}

bool saveZ38TestReport(Z38TestResult *result, QString *error)
{
    if (!result)
        return fail(error, QStringLiteral("Z38 Test report result is null."));
    return writeZ38ReportBundle(result, result->reportRoot, error);
}
