// Instrument setups saved to and loaded from files on this machine.
#include "instrument/instrument.h"
#include "model/cal/calibrationmodel.h"
#include "scpi/commandregistry.h"
#include "scpi/programmessage.h"
#include "scpi/scpirequest.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Largest file that LOAD? will read, 67108864 bytes. A file of exactly this size still passes, one
// byte more is refused.
constexpr qint64 SetupFileLimit = 64 * 1024 * 1024;
const QString SetupFormat = QStringLiteral("TessoradSetup");

// The "calibration" key is written only while a calibration type is active. Its absence is not an
// error when loading: applySetup then leaves the calibration as it stands and reports success.
QJsonObject setupDocument(Instrument &instrument)
{
    CalibrationModel &calibration = CalibrationModel::of(instrument);
    QJsonObject document{{QStringLiteral("format"), SetupFormat},
                         {QStringLiteral("version"), 1},
                         {QStringLiteral("device"), instrument.identity().serial},
                         {QStringLiteral("kitFile"), calibration.kitFileName()}};
    if (calibration.activeType() != QLatin1String("None"))
        document.insert(QStringLiteral("calibration"), calibration.calibrationDocument());
    return document;
}

// Writes a fresh temporary in the target's folder (O_EXCL opens nothing that exists, a link
// included) and renames it over the name: a link there, even one planted while we write, is
// replaced and never written through.
bool writeSetupFile(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    QByteArray temporary;
    int fd = -1;
    // Only a name that is already taken leads to another random name. Any other failure, such as a
    // missing folder or no write permission, would recur and ends the save at once.
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
        temporary = QFile::encodeName(info.absolutePath()) + "/.tessorad-" +
                    QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    qint64 done = 0;
    // write() may take fewer bytes than asked, so the loop goes on from the last byte accepted. An
    // interrupted call is repeated; any other error or a zero count leaves done short, which the
    // test below turns into failure.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    const bool written = done == bytes.size() && ::fsync(fd) == 0;
    // close() stands first so that the descriptor is released even when writing failed. The rename
    // runs only if everything before it succeeded, so a failed save removes the temporary and
    // leaves an earlier setup untouched.
    if (::close(fd) != 0 || !written || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

bool applySetup(Instrument &instrument, const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    if (file.size() > SetupFileLimit) {
        *error = QStringLiteral("file too large");
        return false;
    }
    // Text that is not JSON gives an empty object, whose format reads as an empty string, so the
    // format test below refuses broken files too.
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const QJsonObject setup = document.object();
    if (setup.value(QStringLiteral("format")).toString() != SetupFormat) {
        *error = QStringLiteral("not a setup file");
        return false;
    }
    CalibrationModel &calibration = CalibrationModel::of(instrument);
    if (setup.contains(QStringLiteral("calibration")))
        return calibration.restoreCalibration(setup.value(QStringLiteral("calibration")).toObject(), error);
    return true;
}

} // namespace

void registerSetupCommands(CommandRegistry &registry, Instrument &instrument)
{
    Instrument *model = &instrument;

    registry.add(":DEVice:SETUP:SAVE", [model](ScpiRequest &r) {
        const QString path = QString::fromUtf8(ScpiText::unquote(r.argumentText()));
        // A setup is written only as a file of its own, never into whatever a link points at.
        if (QFileInfo(path).isSymLink()) {
            qInfo().noquote() << "[Setup] save refused: the path is a link";
            r.replyError("EXEC_ERROR");
            return;
        }
        // An empty path is refused before the document is built.
        if (path.isEmpty() ||
            !writeSetupFile(path, QJsonDocument(setupDocument(*model)).toJson(QJsonDocument::Indented)))
            r.replyError("EXEC_ERROR");
    });
    registry.add(":DEVice:SETUP:LOAD?", [model](ScpiRequest &r) {
        QString error;
        const bool ok = applySetup(*model, QString::fromUtf8(ScpiText::unquote(r.argumentText())), &error);
        // The client learns only TRUE or FALSE; the reason goes to the log.
        if (!ok)
            qInfo().noquote() << "[Setup] load refused:" << error;
        r.replyLine(ok ? "TRUE" : "FALSE");
    });
}
