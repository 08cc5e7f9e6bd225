#include "files/atomicfile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A new entry in the folder that nothing else named: O_EXCL never opens what exists, a link
// included. The name stays short, so a target near the length limit still gets one.
int createTemporary(const QByteArray &folder, QByteArray *name)
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        *name =
            folder + "/.lumetra-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        const int fd = ::open(name->constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Written in full and synced before the rename, which replaces whatever entry has the name
// (a link too) and never follows it.
FileWrite replaceWholeFile(const QString &path, const QByteArray &bytes)
{
    using Step = FileWrite::Step;
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    struct stat existing = {};
    const bool exists = ::lstat(target.constData(), &existing) == 0;
    // A folder by that name fails where a save file fails: at the open.
    if (exists && S_ISDIR(existing.st_mode))
        return {Step::Open, qt_error_string(EISDIR)};
    QByteArray temporary;
    const int fd = createTemporary(QFile::encodeName(info.absolutePath()), &temporary);
    if (fd < 0)
        return {Step::Open, qt_error_string(errno)};
    // An existing file keeps its permissions, as a save file keeps them.
    if (exists && S_ISREG(existing.st_mode))
        ::fchmod(fd, existing.st_mode & 07777);
    const auto fail = [&](Step step) {
        const FileWrite failed{step, qt_error_string(errno)};
        ::unlink(temporary.constData());
        return failed;
    };
    if (!writeAll(fd, bytes)) {
        const FileWrite failed = fail(Step::Write);
        ::close(fd);
        return failed;
    }
    if (::fsync(fd) != 0) {
        const FileWrite failed = fail(Step::Commit);
        ::close(fd);
        return failed;
    }
    if (::close(fd) != 0 || ::rename(temporary.constData(), target.constData()) != 0)
        return fail(Step::Commit);
    return {};
}

} // namespace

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
    if (link != TargetLink::Follow)
        return replaceWholeFile(path, bytes);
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
