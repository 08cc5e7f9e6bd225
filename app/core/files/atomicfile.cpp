#include "files/atomicfile.h"

#include <QFileInfo>
#include <QSaveFile>

FileWrite saveWholeFile(const QString &path, const QByteArray &bytes, TargetLink link)
{
    using Step = FileWrite::Step;
    if (link == TargetLink::Refuse && QFileInfo(path).isSymLink())
        return {Step::Link, QString()};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {Step::Open, file.errorString()};
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return {Step::Write, why};
    }
    if (!file.commit())
        return {Step::Commit, file.errorString()};
    return {};
}
