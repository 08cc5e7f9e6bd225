/*
 * Connects the calibration-kit code to an open instrument session: it hands that code two
 * callbacks, one that loads a kit file and one that sends a SCPI query and returns the trimmed
 * reply. Both callbacks keep the raw device pointer, so the session must outlive the
 * CalKitDeviceIo. A failed operation returns false and passes on the library's last error text, or
 * a fallback when that text is empty.
 */
#include "calibration/calkitdevice.h"

#include "runtime/startupstate.h"

#include <QCoreApplication>
#include <halyard/halyard.h>

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("Calibration", source);
}

void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

QString lastError(vna_device *device)
{
    const char *message = vna_get_last_error(device);
    return message ? QString::fromUtf8(message) : QString();
}

} // namespace

bool queryScpiReply(vna_device *device, const QByteArray &query, QString *reply, QString *error)
{
    const char *response = nullptr;
    // A zero status with a null response still counts as a failure, so the conversion below has a
    // reply to read.
    if (vna_send_scpi_command(device, query.constData(), &response) != 0 || !response) {
        QString message = lastError(device);
        if (message.isEmpty())
            message = text("No reply to %1").arg(QString::fromUtf8(query));
        setError(error, message);
        return false;
    }
    // A null reply pointer is accepted, for a caller that only needs to know that the instrument
    // answered.
    if (reply)
        *reply = QString::fromUtf8(response).trimmed();
    return true;
}

CalKitDeviceIo halyardCalKitIo(vna_device *device)
{
    CalKitDeviceIo io;
    io.loadKit = [device](const QByteArray &utf8Path, QString *error) {
        // A line break would end the program message and smuggle in a command of its own.
        if (utf8Path.contains('\n') || utf8Path.contains('\r')) {
            setError(error, text("Invalid calibration kit: %1").arg(QString::fromUtf8(utf8Path)));
            return false;
        }
        if (vna_load_calikit(device, utf8Path.constData()) != VNA_OK) {
            // The error is read directly after the failed load, before another library call could
            // replace it.
            const QString detail = lastError(device);
            setError(error, detail.isEmpty() ? QStringLiteral("failed to load calibration kit") : detail);
            return false;
        }
        return true;
    };
    io.query = [device](const QByteArray &query, QString *reply, QString *error) {
        return queryScpiReply(device, query, reply, error);
    };
    return io;
}

bool loadCalKit(vna_device *device, const QString &path, VnaRecords::CalibrationKitInfo *info, QString *error)
{
    return loadAndVerifyCalKit(halyardCalKitIo(device), path, info, error);
}

bool restorePreviousCalKit(vna_device *device, const VnaRecords::CalibrationKitInfo &previous, QString *error)
{
    return restorePreviousCalKitWith(halyardCalKitIo(device), sessionDirectoryPath(), previous, error);
}
