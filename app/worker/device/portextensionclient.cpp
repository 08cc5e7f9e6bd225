/*
 * Builds the port extension commands, sends them through one common function and turns the text
 * replies into checked structs. Nothing is remembered between calls, so the caller keeps the
 * order. To change settings it queries, writes, queries again and compares the readback with the
 * request. To measure it starts, polls the busy state, asks whether the result is valid and then
 * fetches it. Replies are parsed strictly, and one malformed field rejects the whole reply.
 */
#include "device/portextensionclient.h"

#include "device/vnaasyncconfigurator.h"
#include "halyard/halyard.h"
#include "scpiforward/deviceroutevalidation.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace {

const QString kPrefix = QStringLiteral(":VNA:DEEMBedding:PORTEXTension:");
constexpr int kConfigReplyFields = 16;
constexpr int kFieldsPerPort = 7;
constexpr int kResultFields = 5;
// Relative, not absolute. Exact equality would be too strict because the reference loss is sent as
// a difference and added up again on reading, which can change the last bits.
constexpr double kReadbackTolerance = 1e-12;

// Borrows the class's tr() so that the texts of these free functions are looked up in the same
// translation context as its own.
QString tr(const char *text)
{
    return VnaAsyncConfigurator::tr(text);
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

bool deviceConnected(vna_device *device)
{
    return device && vna_is_connected(device);
}

// Locale-free: an optional sign, digits, '.', an optional exponent; nothing else.
bool parseFinite(const QString &text, double *value)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    for (const QChar c : trimmed) {
        if (!(c.isDigit() || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E'))
            return false;
    }
    bool ok = false;
    const double parsed = trimmed.toLatin1().toDouble(&ok);
    if (!ok || !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

// Digits only, so a sign, a decimal point or an inner space is refused before the conversion. A
// value beyond 32 bits, such as 4294967296, fails in toUInt. On failure *value is left alone.
bool parseUnsigned(const QString &text, quint32 *value)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() ||
        !std::all_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.isDigit(); }))
        return false;
    bool ok = false;
    const uint parsed = trimmed.toUInt(&ok);
    if (!ok)
        return false;
    *value = parsed;
    return true;
}

// Seventeen significant digits are enough to bring any finite double back exactly, and
// QString::number writes a '.' whatever the user's locale.
QString wireNumber(double value)
{
    return QString::number(value, 'g', 17);
}

bool closeEnough(double a, double b)
{
    // Covers two zeros, infinities aside. Zero against a tiny value does not match: for 0 and
    // 1e-15 the allowed difference is 1e-12 * 1e-15 = 1e-27.
    if (a == b)
        return true;
    return std::fabs(a - b) <= kReadbackTolerance * std::max(std::fabs(a), std::fabs(b));
}

} // namespace

// The common path for every command here. Both reply and error may be null. A command without a
// response gives an empty reply, and error is not cleared on success, so callers that test the
// text must start with an empty string.
bool sendPortExtensionCommand(vna_device *device, const QString &command, QString *reply, QString *error)
{
    const QByteArray bytes = command.toLatin1();
    const char *response = nullptr;
    // The null test comes first, so a missing device skips the call and ends in the generic text.
    // Otherwise the library's own error text is preferred when it has one.
    if (!device || vna_send_scpi_command(device, bytes.constData(), &response) != VNA_OK) {
        const char *last = device ? vna_get_last_error(device) : nullptr;
        const QString text = last && *last ? QString::fromUtf8(last) : tr("SCPI communication failed.");
        setError(error, text);
        return false;
    }
    if (reply)
        *reply = response ? QString::fromLatin1(response).trimmed() : QString();
    return true;
}

// Accepts exactly "0" or "1", as used inside the configuration reply. The more tolerant
// parsePortExtensionState is for the measurement state queries.
bool parsePortExtensionFlag(const QString &text, bool *value)
{
    const QString trimmed = text.trimmed();
    if (trimmed == QLatin1String("0") || trimmed == QLatin1String("1")) {
        *value = trimmed == QLatin1String("1");
        return true;
    }
    return false;
}

bool parsePortExtensionState(const QString &text, bool *value, QString *error)
{
    const QString word = text.trimmed().toUpper();
    if (word == QLatin1String("0") || word == QLatin1String("FALSE") || word == QLatin1String("OFF")) {
        *value = false;
        return true;
    }
    if (word == QLatin1String("1") || word == QLatin1String("TRUE") || word == QLatin1String("ON")) {
        *value = true;
        return true;
    }
    setError(error, tr("Invalid port extension measurement state returned by Server."));
    return false;
}

// Everything is parsed into locals and copied at the end, so a bad reply clears config.valid but
// does not leave a half-updated set of ports. After a failure the other fields may still hold
// older values, so valid must be checked first.
bool parsePortExtensionConfiguration(const QString &text, PortExtensionConfiguration &config, QString *error)
{
    const auto invalid = [&config, error] {
        config.valid = false;
        setError(error, tr("Invalid port extension configuration returned by Server."));
        return false;
    };
    const QStringList fields = text.trimmed().split(QLatin1Char(','));
    if (fields.size() != kConfigReplyFields)
        return invalid();
    quint32 portCount = 0;
    bool enabled = false;
    if (!parseUnsigned(fields.at(0), &portCount) || portCount == 0 ||
        !parsePortExtensionFlag(fields.at(1), &enabled))
        return invalid();
    PortExtensionPorts ports{};
    for (int p = 0; p < 2; ++p) {
        // Skips the two leading fields and the blocks of earlier ports. The reference frequency of
        // port 2 (p = 1, n = 6) is field 2 + 7 * 1 + 6 = 15, the last of the 16.
        const auto field = [&fields, p](int n) { return fields.at(2 + kFieldsPerPort * p + n).trimmed(); };
        PortExtensionPortSettings &port = ports[std::size_t(p)];
        double lossOffset = 0.0;
        if (!parsePortExtensionFlag(field(0), &port.enabled) || !parseFinite(field(1), &port.delay) ||
            !parseFinite(field(2), &port.velocityFactor) ||
            !parsePortExtensionFlag(field(3), &port.lossEnabled) || !parseFinite(field(4), &port.dcLoss) ||
            !parseFinite(field(5), &lossOffset) || !parseFinite(field(6), &port.referenceFrequency))
            return invalid();
        // The wire carries the reference loss as an offset from the DC loss, while the struct
        // holds the total: 0.5 with an offset of 0.25 becomes 0.75.
        // buildPortExtensionConfigCommand subtracts it again, and the two must change together.
        port.referenceLoss = port.dcLoss + lossOffset;
        // A one-port device still has to send both blocks, but the block of the port it lacks must
        // be disabled.
        if (quint32(p) >= portCount && port.enabled)
            return invalid();
    }
    // The same rules that guard a write, so a reply is held to what a request would have to meet.
    if (!validatePortExtensionConfiguration(ports).ok)
        return invalid();
    config.portCount = portCount;
    config.enabled = enabled;
    config.ports = ports;
    config.valid = true;
    return true;
}

bool parsePortExtensionMeasurementResult(const QString &text, PortExtensionMeasurementResult &result,
                                         QString *error)
{
    const QStringList fields = text.trimmed().split(QLatin1Char(','));
    PortExtensionMeasurementResult parsed;
    // The size test must stay first, because it guards the fields.at() calls after it. The sum is
    // tested as well, since two finite losses can overflow when added.
    const bool ok =
        fields.size() == kResultFields && parseUnsigned(fields.at(0), &parsed.port) &&
        (parsed.port == 1 || parsed.port == 2) && parseFinite(fields.at(1), &parsed.delay) &&
        parseFinite(fields.at(2), &parsed.dcLoss) && parseFinite(fields.at(3), &parsed.referenceLossOffset) &&
        parseFinite(fields.at(4), &parsed.referenceFrequency) &&
        std::isfinite(parsed.dcLoss + parsed.referenceLossOffset) && parsed.referenceFrequency > 0.0;
    if (!ok) {
        setError(error, tr("Invalid port extension measurement result returned by Server."));
        return false;
    }
    result = parsed;
    return true;
}

// Writes the seven values per port in the order the parser reads them, without the leading port
// count and overall state, so 14 values in all. Both ports travel in one command and cannot be
// split between two sends.
QString buildPortExtensionConfigCommand(const PortExtensionPorts &ports)
{
    QStringList fields;
    for (const PortExtensionPortSettings &port : ports) {
        fields << (port.enabled ? QStringLiteral("1") : QStringLiteral("0")) << wireNumber(port.delay)
               << wireNumber(port.velocityFactor)
               << (port.lossEnabled ? QStringLiteral("1") : QStringLiteral("0")) << wireNumber(port.dcLoss)
               << wireNumber(port.referenceLoss - port.dcLoss) << wireNumber(port.referenceFrequency);
    }
    return kPrefix + QStringLiteral("CONFig ") + fields.join(QLatin1Char(','));
}

bool checkPortExtensionSettings(const PortExtensionPorts &ports, QString *error)
{
    const PortExtensionValidation check = validatePortExtensionConfiguration(ports);
    if (!check.ok)
        setError(error, check.message);
    return check.ok;
}

bool queryPortExtensionConfiguration(vna_device *device, PortExtensionConfiguration &config, QString *error)
{
    setError(error, QString());
    // Cleared before anything is sent, so that an early return does not leave the answers of a
    // previous query looking current.
    config.capabilitiesQueried = false;
    config.atomicConfigSupported = false;
    config.measurementCapabilitiesQueried = false;
    config.measurementSupported = false;
    config.valid = false;
    if (!deviceConnected(device)) {
        config.connected = false;
        setError(error, tr("Device disconnected."));
        return false;
    }
    config.connected = true;

    QString reply;
    QString sendError;
    if (!sendPortExtensionCommand(device, kPrefix + QStringLiteral("CAPabilities?"), &reply, &sendError)) {
        setError(error, tr("Unable to query port extension support. Update Tessorad if this command is "
                           "unsupported.") +
                            QLatin1Char('\n') + sendError);
        return false;
    }
    // Set once the device has answered, even if the answer turns out to be unsupported. This lets
    // a reader tell "no answer" from "not supported".
    config.capabilitiesQueried = true;
    config.atomicConfigSupported = reply == QLatin1String("ATOMIC_CONFIG_V1");
    if (!config.atomicConfigSupported) {
        setError(error, tr("Tessorad does not support atomic port extension configuration."));
        return false;
    }

    QString measureReply;
    // Measurement support is optional: a failure here drops the error text and leaves
    // measurementSupported false, and the configuration is still read.
    const bool measureOk = sendPortExtensionCommand(device, kPrefix + QStringLiteral("MEASure:CAPabilities?"),
                                                    &measureReply, nullptr);
    config.measurementCapabilitiesQueried = true;
    config.measurementSupported = measureOk && measureReply == QLatin1String("IDEAL_REFERENCE_V1");

    if (!sendPortExtensionCommand(device, kPrefix + QStringLiteral("CONFig?"), &reply, error))
        return false;
    if (!parsePortExtensionConfiguration(reply, config, error))
        return false;
    setError(error, QString());
    return true;
}

// True means the command was accepted, not that the settings took effect. The caller finds that
// out by reading the configuration back.
bool writePortExtensionConfiguration(vna_device *device, const PortExtensionPorts &ports, QString *error)
{
    if (!checkPortExtensionSettings(ports, error))
        return false;
    return sendPortExtensionCommand(device, buildPortExtensionConfigCommand(ports), nullptr, error);
}

bool portExtensionReadbackMatches(const PortExtensionPorts &requested,
                                  const PortExtensionConfiguration &readBack)
{
    if (!readBack.valid || readBack.portCount == 0)
        return false;
    // With one port, the requested settings of port 2 are ignored as long as it is disabled;
    // asking for it enabled cannot match.
    if (readBack.portCount < 2 && requested[1].enabled)
        return false;
    const quint32 ports = std::min<quint32>(2, readBack.portCount);
    for (quint32 p = 0; p < ports; ++p) {
        const PortExtensionPortSettings &want = requested[p];
        const PortExtensionPortSettings &got = readBack.ports[p];
        if (want.enabled != got.enabled || want.lossEnabled != got.lossEnabled)
            return false;
        if (!closeEnough(want.delay, got.delay) || !closeEnough(want.velocityFactor, got.velocityFactor) ||
            !closeEnough(want.dcLoss, got.dcLoss) || !closeEnough(want.referenceLoss, got.referenceLoss) ||
            !closeEnough(want.referenceFrequency, got.referenceFrequency))
            return false;
        // An enabled port has no match while the overall state is off. The reverse is not tested:
        // the overall state may be on with both ports disabled.
        if (want.enabled && !readBack.enabled)
            return false;
    }
    return true;
}

// Returns as soon as the start is accepted; the measurement itself is followed with the busy
// query. Port 2 with open set sends the prefix followed by "MEASure:OPEN 2".
bool startPortExtensionMeasurement(vna_device *device, quint32 port, bool open, QString *error)
{
    if (!deviceConnected(device)) {
        setError(error, tr("Device disconnected."));
        return false;
    }
    if (port != 1 && port != 2) {
        setError(error, tr("Invalid port extension measurement port."));
        return false;
    }
    const QString command = kPrefix + QStringLiteral("MEASure:") +
                            (open ? QStringLiteral("OPEN") : QStringLiteral("SHORt")) + QLatin1Char(' ') +
                            QString::number(port);
    return sendPortExtensionCommand(device, command, nullptr, error);
}

namespace {

// On false *value keeps whatever the caller put there, both for a failed send and for an
// unreadable state.
bool queryState(vna_device *device, const QString &node, bool *value, QString *error)
{
    QString reply;
    if (!sendPortExtensionCommand(device, kPrefix + node, &reply, error))
        return false;
    return parsePortExtensionState(reply, value, error);
}

} // namespace

bool queryPortExtensionMeasurementBusy(vna_device *device, bool *busy, QString *error)
{
    return queryState(device, QStringLiteral("MEASure:BUSy?"), busy, error);
}

bool queryPortExtensionMeasurementValid(vna_device *device, bool *valid, QString *error)
{
    return queryState(device, QStringLiteral("MEASure:VALID?"), valid, error);
}

// The text is filled in either case: with the server's message on true, with the communication
// error on false. The server's message may be empty or "NONE", which callers have to treat as no
// error.
bool queryPortExtensionMeasurementError(vna_device *device, QString *text)
{
    QString reply;
    QString error;
    if (!sendPortExtensionCommand(device, kPrefix + QStringLiteral("MEASure:ERRor?"), &reply, &error)) {
        *text = error;
        return false;
    }
    *text = reply.trimmed();
    return true;
}

bool queryPortExtensionMeasurementResult(vna_device *device, PortExtensionMeasurementResult &result,
                                         QString *error)
{
    QString reply;
    if (!sendPortExtensionCommand(device, kPrefix + QStringLiteral("MEASure:RESult?"), &reply, error))
        return false;
    return parsePortExtensionMeasurementResult(reply, result, error);
}
