// Firmware update: progress lines while the image is written, then the instrument restarts (the
// connection drops and new ones are refused for a while) and comes back with the new revision.
#include "instrument/instrument.h"
#include "scpi/commandregistry.h"
#include "scpi/programmessage.h"
#include "scpi/scpirequest.h"

#include <QDebug>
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

int knobMs(const Instrument &instrument, const QByteArray &key, int fallback)
{
    bool ok = false;
    const int value = instrument.knob(key).trimmed().toInt(&ok);
    return ok && value >= 0 ? value : fallback;
}

// The revision after an update: the control channel's choice, else the last number raised by one.
QString nextRevision(const Instrument &instrument)
{
    const QByteArray forced = instrument.knob("firmware.update.revision");
    if (!forced.isEmpty())
        return QString::fromUtf8(forced);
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
        const QFileInfo image(path);
        if (path.isEmpty() || !image.isFile() || !image.isReadable() || image.size() == 0) {
            qInfo().noquote() << "[Firmware] no readable image at" << path;
            r.replyError("EXEC_ERROR");
            return;
        }
        qInfo().noquote() << "[Firmware] updating from" << path;
        auto reply = std::make_shared<DeferredReply>(r.deferred());
        auto percent = std::make_shared<int>(0);
        auto *timer = new QTimer(model);
        timer->setInterval(knobMs(*model, "firmware.update.stepms", DefaultStepMs));
        const int restartMs = knobMs(*model, "firmware.restart.ms", DefaultRestartMs);
        QObject::connect(timer, &QTimer::timeout, model, [model, timer, reply, percent, restartMs] {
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
            // From here on the instrument is going down: a revision query is held unanswered.
            model->setKnob("firmware.restarting", "1");
            reply->finish(); // the ";*ESR?" behind us answers next
            const QString revision = nextRevision(*model);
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
