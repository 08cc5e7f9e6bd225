// Port extension requests of the main window: checked here, carried out as one worker job each,
// reported back on this thread.
#include "device/portextensionclient.h"
#include "device/vnaasyncconfigurator.h"

#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

namespace {

// Lets both records travel by name through queued signal connections. Registering again is
// harmless, so it is simply repeated before each operation.
void registerPortExtensionTypes()
{
    qRegisterMetaType<PortExtensionConfiguration>("PortExtensionConfiguration");
    qRegisterMetaType<PortExtensionMeasurementResult>("PortExtensionMeasurementResult");
}

} // namespace

// Both are held to at least 1 ms, since a zero poll interval would make the measurement loop query
// the server without pause.
void VnaAsyncConfigurator::setPortExtensionMeasurementTimings(int timeoutMs, int pollIntervalMs)
{
    portExtensionMeasureTimeoutMs = std::max(1, timeoutMs);
    portExtensionPollIntervalMs = std::max(1, pollIntervalMs);
}

// The default ports are fillers: with applying false they are neither checked nor sent.
void VnaAsyncConfigurator::refreshPortExtensionConfiguration()
{
    runPortExtensionOperation(PortExtensionPortSettings(), PortExtensionPortSettings(), false);
}

void VnaAsyncConfigurator::applyPortExtensionConfiguration(const PortExtensionPortSettings &port1,
                                                           const PortExtensionPortSettings &port2)
{
    runPortExtensionOperation(port1, port2, true);
}

// Checks the request, claims the busy flag and queues one worker job. The flag is released in
// finishPortExtensionOperation, or right here when the job cannot be queued. A request made while
// another one holds the flag is dropped without a signal.
void VnaAsyncConfigurator::runPortExtensionOperation(const PortExtensionPortSettings &port1,
                                                     const PortExtensionPortSettings &port2, bool applying)
{
    // Taken before any check, so that a reconnect at any later point shows up as a different
    // number in the job and again on the way back.
    const quint64 generation = connectionGeneration.load();
    if (portExtensionBusy.load())
        return;
    if (isCalibrationBusy()) {
        // A refresh that meets a running calibration is dropped quietly, while an apply gets an
        // answer because the user is waiting for one.
        if (applying)
            emit portExtensionOperationFinished(false, tr("Another configuration operation is running."),
                                                generation);
        return;
    }
    if (!connected.load()) {
        emit portExtensionOperationFinished(false, tr("Device disconnected."), generation);
        return;
    }
    const std::array<PortExtensionPortSettings, 2> ports{port1, port2};
    if (applying) {
        QString error;
        if (!checkPortExtensionSettings(ports, &error)) {
            emit portExtensionOperationFinished(false, error, generation);
            return;
        }
    }
    // The load further up is just an early exit; this exchange is the real claim. It returns the
    // old value, so of two callers arriving together one sees false and goes on.
    if (portExtensionBusy.exchange(true))
        return;
    // An apply blocks parameter editing and a plain refresh does not. The flag is stored before
    // the signals go out, so that slots run by them already find the new state.
    portExtensionBlocksEditing.store(applying);
    registerPortExtensionTypes();
    emit portExtensionOperationStarted(applying);
    if (applying)
        emit parameterEditingBlockedChanged(isCalibrationBusy());

    // The ports and the generation are captured by value, because the job runs after this function
    // has returned.
    auto submitted = enqueueTask([this, ports, applying, generation](vna_device *device) {
        runPortExtensionConfigurationJob(ports, applying, generation, device);
    });
    // No job will run, so nothing else would release the flags. They are cleared before the
    // finished signal, so a slot may start a new request at once.
    if (!submitted.second) {
        portExtensionBusy.store(false);
        if (portExtensionBlocksEditing.exchange(false))
            emit parameterEditingBlockedChanged(isCalibrationBusy());
        emit portExtensionOperationFinished(false, tr("Unable to queue port extension configuration."),
                                            generation);
    }
}

// Same scheme as runPortExtensionOperation, but it blocks editing in every case. The port is
// tested while still an int, so a negative number is refused before the cast to unsigned.
void VnaAsyncConfigurator::measurePortExtension(int port, bool open)
{
    const quint64 generation = connectionGeneration.load();
    if (port != 1 && port != 2) {
        emit portExtensionMeasurementFinished(false, PortExtensionMeasurementResult(),
                                              tr("Invalid port extension measurement port."), generation);
        return;
    }
    if (portExtensionBusy.load() || isCalibrationBusy()) {
        emit portExtensionMeasurementFinished(false, PortExtensionMeasurementResult(),
                                              tr("Another configuration operation is running."), generation);
        return;
    }
    if (!connected.load()) {
        emit portExtensionMeasurementFinished(false, PortExtensionMeasurementResult(),
                                              tr("Device disconnected."), generation);
        return;
    }
    if (portExtensionBusy.exchange(true))
        return;
    portExtensionBlocksEditing.store(true);
    registerPortExtensionTypes();
    emit portExtensionMeasurementStarted(uint(port), open);
    emit parameterEditingBlockedChanged(isCalibrationBusy());

    auto submitted = enqueueTask([this, port, open, generation](vna_device *device) {
        runPortExtensionMeasurementJob(quint32(port), open, generation, device);
    });
    if (!submitted.second) {
        portExtensionBusy.store(false);
        if (portExtensionBlocksEditing.exchange(false))
            emit parameterEditingBlockedChanged(isCalibrationBusy());
        emit portExtensionMeasurementFinished(false, PortExtensionMeasurementResult(),
                                              tr("Unable to queue port extension measurement."), generation);
    }
}

// Runs on the worker thread. Each path, exceptions included, leads to the queued call at the end,
// because that call is what releases the busy flag.
void VnaAsyncConfigurator::runPortExtensionConfigurationJob(
    const std::array<PortExtensionPortSettings, 2> &ports, bool applying, quint64 generation,
    vna_device *device)
{
    PortExtensionConfiguration config;
    config.connectionGeneration = generation;
    bool success = false;
    QString error;
    bool applied = false;
    try {
        // The request may have waited in the queue, so the connection and the calibration state
        // are checked again here; the answers from the calling thread can be out of date.
        if (generation != connectionGeneration.load()) {
            error = tr("Connection changed. Refresh port extension settings before applying.");
        } else if (electronicCalibrationActive.load() || manualCalibrationActive.load()) {
            error = tr("Calibration is running. Port extension settings were not changed.");
        } else if (queryPortExtensionConfiguration(device, config, &error)) {
            // For a refresh this query is the whole job. For an apply it supplies the port count
            // and confirms that the atomic command is supported before anything is written.
            success = true;
            if (applying) {
                if (config.portCount < 2 && ports[1].enabled) {
                    success = false;
                    error = tr("The connected device does not have Port 2.");
                } else {
                    // Set before the write, so that the client state is reset even if the write
                    // reports an error or throws: the settings may have changed all the same.
                    applied = true;
                    QString writeError;
                    QString readError;
                    // The return value is left out on purpose of the verdict, which the readback
                    // gives. If the send reports an error but the device then shows the requested
                    // settings, the apply counts as done.
                    writePortExtensionConfiguration(device, ports, &writeError);
                    const bool read = queryPortExtensionConfiguration(device, config, &readError);
                    success = read && portExtensionReadbackMatches(ports, config);
                    // The write error comes first as the likelier cause, then the read error. The
                    // generic text remains for the case where both calls worked but the values
                    // differ.
                    if (!success)
                        error = !writeError.isEmpty() ? writeError
                                : !readError.isEmpty()
                                    ? readError
                                    : tr("Port extension readback differs from the requested "
                                         "settings.");
                }
            }
        }
    } catch (const std::exception &exception) {
        success = false;
        config.valid = false;
        error = QString::fromUtf8(exception.what());
    } catch (...) {
        success = false;
        config.valid = false;
        error = tr("Unexpected port extension configuration error.");
    }
    if (applied)
        resetPortExtensionClientState();
    // Checked a second time because the connection can change while the commands run, and a result
    // from the old connection must not count as success.
    if (generation != connectionGeneration.load()) {
        success = false;
        error = tr("Connection changed. Refresh port extension settings before applying.");
    }
    config.connected = connected.load();
    // Hands copies to the thread this object lives on. With the object as context, Qt drops the
    // call if the object is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, config, success, error, generation] {
            finishPortExtensionOperation(config, success, error, generation);
        },
        Qt::QueuedConnection);
}

void VnaAsyncConfigurator::finishPortExtensionOperation(const PortExtensionConfiguration &config,
                                                        bool success, const QString &error,
                                                        quint64 generation)
{
    // The busy flag is released before any signal, so that a slot reacting to the result can start
    // the next operation.
    portExtensionBusy.store(false);
    if (portExtensionBlocksEditing.exchange(false))
        emit parameterEditingBlockedChanged(isCalibrationBusy());
    // The third check, for a change while the call sat in the event queue. The configuration is
    // not published then, since it describes the old connection.
    if (generation != connectionGeneration.load()) {
        emit portExtensionOperationFinished(
            false, tr("Connection changed. Refresh port extension settings before applying."), generation);
        return;
    }
    // Sent before the finished signal, and on failure too, so receivers must look at config.valid
    // and the success flag before using the ports.
    emit portExtensionConfigurationChanged(config);
    emit portExtensionOperationFinished(success, error, generation);
}

void VnaAsyncConfigurator::runPortExtensionMeasurementJob(quint32 port, bool open, quint64 generation,
                                                          vna_device *device)
{
    PortExtensionMeasurementResult result;
    bool success = false;
    QString error;
    bool started = false;
    PortExtensionConfiguration config;
    try {
        // Runs once. It makes break a common exit to the reset and the report below, which a
        // return would skip.
        do {
            if (generation != connectionGeneration.load()) {
                error = tr("Connection changed. Start the port extension measurement again.");
                break;
            }
            if (electronicCalibrationActive.load() || manualCalibrationActive.load()) {
                error = tr("Calibration is running. Port extension measurement was not started.");
                break;
            }
            // Asked anew for each measurement, so that support and port count come from the device
            // connected now.
            if (!queryPortExtensionConfiguration(device, config, &error))
                break;
            if (!config.measurementSupported) {
                error = tr("Tessorad does not support automatic port extension measurement.");
                break;
            }
            if (config.portCount < port) {
                error = tr("The connected device does not have the selected port.");
                break;
            }
            QString startError;
            if (!startPortExtensionMeasurement(device, port, open, &startError)) {
                QString text;
                // The server's own reason is more useful than the transport error. It is used
                // unless it is empty or "NONE", which leaves startError.
                if (queryPortExtensionMeasurementError(device, &text) && !text.isEmpty() &&
                    text != QLatin1String("NONE"))
                    error = text;
                else
                    error = startError;
                break;
            }
            started = true;
            const auto t0 = std::chrono::steady_clock::now();
            bool busy = true;
            bool failed = false;
            while (busy) {
                // Tested in each round, so a lost connection ends the wait at the next poll and
                // not at the timeout.
                if (generation != connectionGeneration.load() || !connected.load()) {
                    error = tr("Connection changed during port extension measurement.");
                    failed = true;
                    break;
                }
                if (!queryPortExtensionMeasurementBusy(device, &busy, &error)) {
                    failed = true;
                    break;
                }
                // Tested before the timeout, so a measurement found complete after the deadline
                // still counts. With a timeout of 1000 ms and a 300 ms interval, and ignoring
                // query time, the polls fall at 0, 300, 600, 900 and 1200 ms, and the timeout is
                // reported at 1200 ms.
                if (!busy)
                    break;
                if (std::chrono::steady_clock::now() - t0 >=
                    std::chrono::milliseconds(portExtensionMeasureTimeoutMs)) {
                    error = tr("Port extension measurement timed out.");
                    failed = true;
                    break;
                }
                // The server gives no completion event; polling at its own pace is all there is.
                std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                              std::chrono::milliseconds(portExtensionPollIntervalMs));
            }
            // A break inside the loop above leaves that loop alone; this flag carries the failure
            // on to the outer block.
            if (failed)
                break;
            bool valid = false;
            if (!queryPortExtensionMeasurementValid(device, &valid, &error))
                break;
            if (!valid) {
                QString text;
                // The return value does not matter here, as the text is set either way; a failed
                // query puts its communication error there.
                queryPortExtensionMeasurementError(device, &text);
                error = text.isEmpty() || text == QLatin1String("NONE")
                            ? tr("Port extension measurement did not produce a valid result.")
                            : text;
                break;
            }
            success = queryPortExtensionMeasurementResult(device, result, &error);
            // A result for the other port must not be credited to the selected one. The result is
            // still passed on, so receivers have to test success before reading it.
            if (success && result.port != port) {
                success = false;
                error = tr("Port extension measurement returned a result for another port.");
            }
        } while (false);
    } catch (const std::exception &exception) {
        success = false;
        error = QString::fromUtf8(exception.what());
    } catch (...) {
        success = false;
        error = tr("Unexpected port extension measurement error.");
    }
    // Once the start was accepted, the reset follows on every outcome, a timeout or exception
    // included. A refused start leaves the client state untouched.
    if (started)
        resetPortExtensionClientState();
    if (generation != connectionGeneration.load()) {
        success = false;
        error = tr("Connection changed during port extension measurement.");
    }
    QMetaObject::invokeMethod(
        this,
        [this, success, result, error, generation] {
            finishPortExtensionMeasurement(success, result, error, generation);
        },
        Qt::QueuedConnection);
}

void VnaAsyncConfigurator::finishPortExtensionMeasurement(bool success,
                                                          const PortExtensionMeasurementResult &result,
                                                          const QString &error, quint64 generation)
{
    portExtensionBusy.store(false);
    if (portExtensionBlocksEditing.exchange(false))
        emit parameterEditingBlockedChanged(isCalibrationBusy());
    // error is a const reference, so a copy is needed to replace the text when the connection has
    // changed since the job ended.
    QString message = error;
    if (generation != connectionGeneration.load()) {
        success = false;
        message = tr("Connection changed during port extension measurement.");
    }
    emit portExtensionMeasurementFinished(success, result, message, generation);
}

// Called from the worker jobs after settings were written or a measurement was started, so that
// averaging and streaming begin afresh and do not mix data from before and after the change.
void VnaAsyncConfigurator::resetPortExtensionClientState()
{
    resetClientAverage();
    clearStreamingFrames();
    resetTransportSessionState();
    resetFrameTransport();
}
