// Firmware update: the image is checked as the instrument's boot loader would (size, block
// alignment, the magic of this hardware), progress lines follow while it is written, then the
// instrument restarts (the connection drops and new ones are refused for a while) and comes back
// with the revision the image names in its header.
#include "instrument/instrument.h"
#include "scpi/commandregistry.h"
#include "scpi/programmessage.h"
#include "scpi/scpirequest.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <memory>

namespace {

constexpr int DefaultStepMs = 150;
constexpr int DefaultRestartMs = 3000;
// Lets the final status line leave before the connection goes.
constexpr int RestartDelayMs = 200;
constexpr int ProgressStep = 10;
// Image layout: four bytes of magic, the version text NUL-padded to twenty bytes, the body.
constexpr qint64 HeaderBytes = 24;
constexpr qint64 BlockBytes = 256;
constexpr qint64 MaxImageBytes = 64 * 1024 * 1024;

// The magic a boot loader of this hardware revision accepts; empty for unknown hardware.
QByteArray magicForHardware(const QString &hardwareRevision)
{
    const QString id = hardwareRevision.trimmed().toUpper();
    if (id.startsWith(QLatin1String("QEL4")))
        return "KTD5";
    if (id.startsWith(QLatin1String("CRV0")))
        return "KWB5";
    if (id.startsWith(QLatin1String("J4")))
        return "KTJ4";
    if (id.startsWith(QLatin1String("JW")))
        return "KTJW";
    if (id == QLatin1String("7") || id.startsWith(QLatin1String("7 REV.")))
        return "KTQ!";
    return QByteArray();
}

// Empty when the image may be written; otherwise why the boot loader refuses it.
QString checkImage(const QString &path, const QString &hardwareRevision, QString *version)
{
    const QFileInfo image(path);
    if (path.isEmpty() || !image.isFile() || !image.isReadable())
        return QStringLiteral("no readable image");
    if (image.size() < HeaderBytes || image.size() > MaxImageBytes || image.size() % BlockBytes != 0)
        return QStringLiteral("image size %1 is not a whole number of 256-byte blocks up to 64 MiB")
            .arg(image.size());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("image cannot be opened");
    const QByteArray header = file.read(HeaderBytes);
    const QByteArray expected = magicForHardware(hardwareRevision);
    if (header.size() != HeaderBytes || expected.isEmpty() || header.left(4) != expected)
        return QStringLiteral("image magic %1 does not fit hardware %2")
            .arg(QString::fromLatin1(header.left(4)), hardwareRevision);
    QByteArray text = header.mid(4);
    const int end = text.indexOf('\0');
    if (end >= 0)
        text.truncate(end);
    // The text becomes a field of *IDN?: a line end, comma or semicolon would break every reply.
    for (const char c : qAsConst(text)) {
        if (uchar(c) < 0x20 || uchar(c) > 0x7e || c == ',' || c == ';')
            return QStringLiteral("image version text is not printable ASCII");
    }
    *version = QString::fromLatin1(text).trimmed();
    return QString();
}

int knobMs(const Instrument &instrument, const QByteArray &key, int fallback)
{
    bool ok = false;
    const int value = instrument.knob(key).trimmed().toInt(&ok);
    return ok && value >= 0 ? value : fallback;
}

// The revision after an update: the control channel's choice, else the image's own, else the
// last number raised by one.
QString nextRevision(const Instrument &instrument, const QString &imageVersion)
{
    const QByteArray forced = instrument.knob("firmware.update.revision");
    if (!forced.isEmpty())
        return QString::fromUtf8(forced);
    if (!imageVersion.isEmpty())
        return imageVersion;
    QString revision = instrument.identity().firmwareRevision;
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("(\\d+)(\\D*)$")).match(revision);
    if (!match.hasMatch())
        return revision + QStringLiteral(".1");
    const QString bumped = QString::number(match.captured(1).toLongLong() + 1) + match.captured(2);
    return revision.left(match.capturedStart(1)) + bumped;
}

} // namespace

void registerFirmwareCommands(CommandRegistry &registry, Instrument &instrument)
{
    Instrument *model = &instrument;

    registry.add(":DEVice:UPDATE", [model](ScpiRequest &r) {
        const QString path = QString::fromUtf8(ScpiText::unquote(r.argumentText()));
        QString imageVersion;
        const QString refusal = checkImage(path, model->identity().hardwareRevision, &imageVersion);
        if (!refusal.isEmpty()) {
            qInfo().noquote() << "[Firmware]" << refusal << "at" << path;
            r.replyError("EXEC_ERROR");
            return;
        }
        qInfo().noquote() << "[Firmware] updating from" << path;
        auto reply = std::make_shared<DeferredReply>(r.deferred());
        auto percent = std::make_shared<int>(0);
        auto *timer = new QTimer(model);
        timer->setInterval(knobMs(*model, "firmware.update.stepms", DefaultStepMs));
        const int restartMs = knobMs(*model, "firmware.restart.ms", DefaultRestartMs);
        QObject::connect(timer, &QTimer::timeout, model,
                         [model, timer, reply, percent, restartMs, imageVersion] {
                             if (!reply->isActive()) {
                                 timer->deleteLater();
                                 return;
                             }
                             reply->replyLine("FWUPDATE_PROGRESS " + QByteArray::number(*percent));
                             if (*percent < 100) {
                                 *percent = qMin(100, *percent + ProgressStep);
                                 return;
                             }
                             timer->stop();
                             timer->deleteLater();
                             // From here on the instrument is going down: a revision query is held
                             // unanswered.
                             model->setKnob("firmware.restarting", "1");
                             reply->finish(); // the ";*ESR?" behind us answers next
                             const QString revision = nextRevision(*model, imageVersion);
                             QTimer::singleShot(RestartDelayMs, model, [model, revision, restartMs] {
                                 qInfo().noquote() << "[Firmware] restarting with revision" << revision;
                                 model->identity().firmwareRevision = revision;
                                 model->requestClientDrop();
                                 model->clearKnob("firmware.restarting");
                                 model->requestRefuseConnections(restartMs);
                             });
                         });
        timer->start();
    });
}
