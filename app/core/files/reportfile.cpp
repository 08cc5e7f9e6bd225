#include "files/reportfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cmath>

RenderedPdfWrite writeRenderedPdf(const QString &target, const QString &temporaryPattern,
                                  const PdfRender &render, TargetLink link)
{
    using Step = RenderedPdfWrite::Step;
    QTemporaryFile temporary(QDir(QFileInfo(target).absolutePath()).filePath(temporaryPattern));
    if (!temporary.open())
        return {Step::Temporary, {}};
    // The printer opens the file by its name; the temporary object still removes it at the end.
    const QString name = temporary.fileName();
    temporary.close();
    if (render)
        render(name);
    QFile rendered(name);
    if (!rendered.open(QIODevice::ReadOnly))
        return {Step::Read, {}};
    const QByteArray bytes = rendered.readAll();
    rendered.close();
    if (!bytes.startsWith("%PDF-"))
        return {Step::NotPdf, {}};
    const AtomicFileWrite write = saveWholeFile(target, bytes, link);
    if (!write.ok())
        return {Step::Write, write};
    return {};
}

QJsonValue numberOrNull(double value)
{
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}
