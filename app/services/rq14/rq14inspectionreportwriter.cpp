#include "rq14/rq14inspectionreportwriter.h"

#include "files/reportfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <mutex>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Rq14InspectionReportWriter", text);
}

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

QString unsafeText()
{
    return tr("Device serial number or run identifier is unsafe");
}

std::mutex rendererLock;
Rq14InspectionReportWriter::PdfRenderer &renderer()
{
    static Rq14InspectionReportWriter::PdfRenderer installed;
    return installed;
}

// The bundle's texts for a failed write of the file at path.
FileWriteTexts fileWriteTexts(const QString &path)
{
    FileWriteTexts texts;
    texts.open = tr("Unable to create report file: %1").arg(path);
    texts.write = tr("Unable to write the complete report file: %1").arg(path);
    texts.commit = tr("Unable to commit report file: %1").arg(path);
    return texts;
}

bool namesSafe(const InspectionResult &result)
{
    return Rq14InspectionReportWriter::isSafeReportName(result.deviceUid) &&
           Rq14InspectionReportWriter::isSafeReportName(result.runId);
}

} // namespace

bool isStrictlyInsideDirectory(const QString &base, const QString &candidate)
{
    if (base.isEmpty() || candidate.isEmpty())
        return false;
    const QString relative = QDir::cleanPath(QDir(base).relativeFilePath(candidate));
    if (relative.isEmpty() || relative == QLatin1String(".") || QDir::isAbsolutePath(relative))
        return false;
    const QStringList parts =
        QDir::fromNativeSeparators(relative).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    for (const QString &part : parts)
        if (part == QLatin1String(".."))
            return false;
    return true;
}

namespace Rq14InspectionReportWriter {

QString reportRootForMode(const QString &base, InspectionMode mode)
{
    const QString trimmed = base.trimmed();
    if (trimmed.isEmpty())
        return QString();
    QString folder = trimmed;
    if (mode == InspectionMode::DualMechanicalKit)
        folder = QDir(trimmed).filePath(QStringLiteral("RQ14Test_DualMechanicalKits"));
    else if (mode == InspectionMode::SingleMechanicalKit)
        folder = QDir(trimmed).filePath(QStringLiteral("RQ14Test_SingleMechanicalKit"));
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

void setPdfRenderer(PdfRenderer installed)
{
    std::scoped_lock lock(rendererLock);
    renderer() = std::move(installed);
}

QString runTimestamp(const InspectionResult &result)
{
    if (!result.startedAt.isValid())
        return QStringLiteral("undated");
    return result.startedAt.toUTC().toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

bool isSafeReportName(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_-]+\\z"));
    return !text.isEmpty() && pattern.match(text).hasMatch();
}

bool prepareRunDirectory(InspectionResult *result, const QString &reportRoot, QString *error)
{
    if (error)
        error->clear();
    if (!result)
        return fail(error, tr("Inspection report result is null"));
    if (!namesSafe(*result))
        return fail(error, unsafeText());
    if (reportRoot.trimmed().isEmpty())
        return fail(error, tr("Inspection report directory is empty"));
    if (!result->runDirectory.trimmed().isEmpty())
        return fail(error, tr("Inspection report run directory is already prepared"));
    const QString root = QDir::cleanPath(QFileInfo(reportRoot.trimmed()).absoluteFilePath());
    if (!QDir().mkpath(root))
        return fail(error, tr("Unable to create inspection report root directory: %1").arg(root));
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty())
        return fail(error, tr("Inspection report root directory cannot be canonicalized"));
    const QString serialDir = QDir(canonicalRoot).filePath(result->deviceUid);
    const QFileInfo serialInfo(serialDir);
    if (!serialInfo.exists() && !serialInfo.isSymLink() && !QDir(canonicalRoot).mkdir(result->deviceUid))
        return fail(error, tr("Unable to create the device serial report directory: %1").arg(serialDir));
    const QFileInfo resolvedSerial(serialDir);
    const QString canonicalSerial = resolvedSerial.canonicalFilePath();
    if (!resolvedSerial.isDir() || canonicalSerial.isEmpty() ||
        !isStrictlyInsideDirectory(canonicalRoot, canonicalSerial))
        return fail(error, tr("Device serial report directory is outside the specified report root"));
    const QString runName = runTimestamp(*result) + QLatin1Char('_') + result->runId;
    const QString runDir = QDir(QDir::cleanPath(canonicalSerial)).filePath(runName);
    const QFileInfo runInfo(runDir);
    if (runInfo.exists() || runInfo.isSymLink())
        return fail(
            error,
            tr("Inspection report run directory already exists; refusing to overwrite: %1").arg(runDir));
    if (!QDir(canonicalSerial).mkdir(runName))
        return fail(error, tr("Unable to create the inspection report run directory: %1").arg(runDir));
    const QString canonicalRun = QFileInfo(runDir).canonicalFilePath();
    if (canonicalRun.isEmpty() || !isStrictlyInsideDirectory(canonicalSerial, canonicalRun))
        return fail(error,
                    tr("Inspection report run directory is outside the device serial report directory"));
    result->runDirectory = canonicalRun;
    return true;
}

bool preparedRunDirectory(const InspectionResult &result, QString *directory, QString *error)
{
    const QString trimmed = result.runDirectory.trimmed();
    if (trimmed.isEmpty())
        return fail(error, tr("The inspection report run directory is not prepared"));
    const QString path = QDir::cleanPath(QFileInfo(trimmed).absoluteFilePath());
    if (!QFileInfo(path).isDir())
        return fail(error, tr("The inspection report run directory is unavailable: %1").arg(path));
    if (directory)
        *directory = path;
    return true;
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    const FileWrite write = saveWholeFile(path, bytes);
    return write.ok() || fail(error, fileWriteFailureText(write, fileWriteTexts(path)));
}

bool saveCheckpoint(const InspectionResult &result, QString *error)
{
    if (error)
        error->clear();
    if (!namesSafe(result))
        return fail(error, unsafeText());
    QString directory;
    if (!preparedRunDirectory(result, &directory, error))
        return false;
    const QString path = QDir(directory).filePath(
        QStringLiteral("%1_%2_checkpoint.json").arg(result.deviceUid, runTimestamp(result)));
    return writeFileAtomically(
        path, QJsonDocument(buildCheckpointJson(result)).toJson(QJsonDocument::Indented), error);
}

bool saveReport(InspectionResult *result, QString *error)
{
    if (error)
        error->clear();
    if (!result)
        return fail(error, tr("Inspection report result is null"));
    if (!namesSafe(*result))
        return fail(error, unsafeText());
    QString directory;
    if (!preparedRunDirectory(*result, &directory, error))
        return false;
    const QString base = QDir(directory).filePath(
        QStringLiteral("%1_%2_%3")
            .arg(result->deviceUid, runTimestamp(*result), testOutcomeName(result->outcome)));
    const QString reportPath = base + QStringLiteral("_report.json");
    result->reportError.clear();
    auto reportBytes = [result](bool complete) {
        return QJsonDocument(buildReportJson(*result, complete)).toJson(QJsonDocument::Indented);
    };
    if (!writeFileAtomically(reportPath, reportBytes(false), error))
        return false;
    if (!writeFileAtomically(base + QStringLiteral("_snapshots.json"), buildSnapshotsJson(*result), error))
        return false;
    if (!writeFileAtomically(base + QStringLiteral("_points.csv"), buildPointsCsv(*result), error))
        return false;
    if (!writePdfReport(base + QStringLiteral("_report.pdf"), *result, error))
        return false;
    if (!writeFileAtomically(reportPath, reportBytes(true), error))
        return false;
    qInfo().noquote() << "[RQ14] report saved" << base;
    return true;
}

bool writePdfReport(const QString &pdfPath, const InspectionResult &result, QString *error)
{
    PdfRenderer render;
    {
        std::scoped_lock lock(rendererLock);
        render = renderer();
    }
    // Without a renderer nothing is printed and the empty file fails the PDF check.
    const FileWrite written =
        writeRenderedPdf(pdfPath, QStringLiteral(".rq14_pdf_XXXXXX.tmp"), [&](const QString &temporaryPath) {
            if (render)
                render(buildReportHtml(result), temporaryPath);
        });
    if (written.ok())
        return true;
    FileWriteTexts texts = fileWriteTexts(pdfPath);
    texts.temporary = tr("Unable to create the temporary PDF file");
    texts.read = tr("Unable to read the generated PDF report");
    texts.notPdf = tr("The generated PDF report is invalid");
    return fail(error, fileWriteFailureText(written, texts));
}

} // namespace Rq14InspectionReportWriter
