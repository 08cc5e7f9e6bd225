#include "files/atomicfile.h"

#include <QFileInfo>
#include <QSaveFile>

QString fileWriteFailureText(const FileWrite &write, const FileWriteTexts &texts)
{
    switch (write.failed) {
    case FileWrite::Step::Done:
        break;
    case FileWrite::Step::Temporary:
        return texts.temporary;
    case FileWrite::Step::Read:
        return texts.read;
    case FileWrite::Step::NotPdf:
        return texts.notPdf;
    case FileWrite::Step::Link:
    case FileWrite::Step::Open:
        return texts.open;
    case FileWrite::Step::Write:
        return texts.write;
    case FileWrite::Step::Commit:
        return texts.commit;
    }
    return QString();
}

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
