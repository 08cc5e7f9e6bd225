/*
 * Small inline helpers for translation, error output and device jobs; the job builders return
 * callables that runCalibrationJob accepts.
 */
#ifndef LUMETRA_CALIBRATION_ELECTRONICCALIBRATIONINTERNAL_H
#define LUMETRA_CALIBRATION_ELECTRONICCALIBRATIONINTERNAL_H

// What the electronic calibration's operation files share; nothing outside the controller includes it.

#include "calibration/electroniccalibrationcontroller.h"

#include <QCoreApplication>
#include <functional>

namespace ElectronicCalibrationInternal {

// The fixed context lets free functions and nested types share the controller's translations.
inline QString tr(const char *text)
{
    return QCoreApplication::translate("ElectronicCalibrationController", text);
}

// Callers may pass null when they do not want the text.
inline void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Trimmed and without regard to case, so " none\n" counts as no calibration, just like an empty
// reply.
inline bool isNoCalibration(const QByteArray &reply)
{
    const QString text = QString::fromLatin1(reply).trimmed();
    return text.isEmpty() || text.compare(QLatin1String("NONE"), Qt::CaseInsensitive) == 0;
}

// The path is captured by value but cfg as a bare pointer, which must outlive the job.
inline std::function<int(vna_device *)> saveJob(VnaAsyncConfigurator *cfg, const QString &path)
{
    return [cfg, path](vna_device *device) { return cfg->saveCalibrationOnDevice(device, path); };
}

inline std::function<int(vna_device *)> loadJob(VnaAsyncConfigurator *cfg, const QString &path)
{
    return [cfg, path](vna_device *device) {
        // The call needs somewhere to put the type; the run already knows it and drops it here.
        quint32 type = 0;
        return cfg->loadCalibrationOnDevice(device, path, &type);
    };
}

inline int resetJob(vna_device *device)
{
    return int(vna_reset_calibration(device));
}

} // namespace ElectronicCalibrationInternal

#endif
