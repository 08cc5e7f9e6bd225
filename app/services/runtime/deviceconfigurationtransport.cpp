/*
 * Asks the connected instrument by SCPI which calibration type it has, as a job of the
 * configurator's worker, and hands the answer back through the application's event loop. The
 * caller gets only whether the job was queued; the capabilities follow in the callback.
 */
#include "runtime/deviceconfigurationtransport.h"

#include "device/vnaasyncconfigurator.h"
#include "halyard/halyard.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

VnaDeviceConfigurationTransport::VnaDeviceConfigurationTransport(VnaAsyncConfigurator *configurator,
                                                                 QObject *parent)
    : QObject(parent), m_configurator(configurator)
{
}

bool VnaDeviceConfigurationTransport::isConnected() const
{
    // The guarded pointer turns null when the configurator is destroyed, which then reads as not
    // connected.
    return m_configurator && m_configurator->isConnected();
}

bool VnaDeviceConfigurationTransport::queryCalibrationCapabilities(CapabilitiesCallback callback)
{
    if (!callback || !isConnected())
        return false;
    QPointer<VnaDeviceConfigurationTransport> self(this);
    auto submitted = m_configurator->enqueueTask(
        [self, callback](vna_device *device) {
            DeviceCalibrationCapabilities answer;
            const char *reply = nullptr;
            answer.querySucceeded = vna_send_scpi_command(device, ":VNA:CAL:ACTivate?", &reply) == VNA_OK;
            // The reply belongs to the library until its next call: copy it now.
            const QString text = reply ? QString::fromUtf8(reply) : QString();
            // A failed query leaves both flags false. A good reply without "OSL_" sets
            // querySucceeded alone, so the callback can tell "not supported" from "no answer".
            answer.oslSupported =
                answer.querySucceeded && reply && text.contains(QLatin1String("OSL_"), Qt::CaseInsensitive);
            // Delivered through the application object, so a transport destroyed meanwhile is only
            // ever looked at on the GUI thread.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, callback, answer]() {
                    if (self && callback)
                        callback(answer);
                },
                Qt::QueuedConnection);
        },
        CapabilitiesJobName);
    return submitted.second && submitted.first.valid();
}
