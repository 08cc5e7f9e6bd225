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
#include <QSaveFile>

namespace {

constexpr qint64 SetupFileLimit = 64 * 1024 * 1024;
const QString SetupFormat = QStringLiteral("TessoradSetup");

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
        // QSaveFile would replace the target of a link; a setup is written only as a file of its own.
        if (QFileInfo(path).isSymLink()) {
            qInfo().noquote() << "[Setup] save refused: the path is a link";
            r.replyError("EXEC_ERROR");
            return;
        }
        QSaveFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::WriteOnly)) {
            r.replyError("EXEC_ERROR");
            return;
        }
        file.write(QJsonDocument(setupDocument(*model)).toJson(QJsonDocument::Indented));
        if (!file.commit())
            r.replyError("EXEC_ERROR");
    });
    registry.add(":DEVice:SETUP:LOAD?", [model](ScpiRequest &r) {
        QString error;
        const bool ok = applySetup(*model, QString::fromUtf8(ScpiText::unquote(r.argumentText())), &error);
        if (!ok)
            qInfo().noquote() << "[Setup] load refused:" << error;
        r.replyLine(ok ? "TRUE" : "FALSE");
    });
}
