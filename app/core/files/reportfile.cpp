/*
 * Renders a PDF through a temporary file before replacing the target, and turns doubles into JSON
 * values.
 */
#include "files/reportfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cmath>

FileWrite writeRenderedPdf(const QString &target, const QString &temporaryPattern, const PdfRender &render,
                           TargetLink link)
{
    using Step = FileWrite::Step;
    QTemporaryFile temporary(QDir(QFileInfo(target).absolutePath()).filePath(temporaryPattern));
    if (!temporary.open())
        return {Step::Temporary, QString()};
    // The printer opens the file by its name; the temporary object still removes it at the end.
    const QString name = temporary.fileName();
    temporary.close();
    if (render)
        render(name);
    QFile rendered(name);
    if (!rendered.open(QIODevice::ReadOnly))
        return {Step::Read, QString()};
    const QByteArray bytes = rendered.readAll();
    rendered.close();
    // With a null render the temporary file is still empty and fails here, before the target is
    // touched.
    if (!bytes.startsWith("%PDF-"))
        return {Step::NotPdf, QString()};
    return saveWholeFile(target, bytes, link);
}

QJsonValue numberOrNull(double value)
{
    // JSON has no NaN or infinity, so null stands for both.
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}
