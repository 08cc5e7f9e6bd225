/*
 * Finds an electronic calibration unit on the serial ports, talks to it line by line and turns its
 * answers into checked values. openDetected tries the configured port and then the ports that look
 * like a unit; open takes the claim within the program, then the device lock, and keeps the port
 * only if the unit identifies itself. Ordinary commands pass through query, while a coefficient
 * stream reads many lines for one command. The two share m_streamUnfinished, which says that lines
 * of an earlier answer may still arrive and makes the next exchange resynchronise first. The
 * enumerator, the claims and the settings cache are shared by the whole program, each under its
 * own mutex. The free functions at the end build and parse text without a port.
 */
#include "calibration/electroniccalibrationunit.h"

#include "runtime/instancecontext.h"
#include "runtime/settingkey.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSet>
#include <QThread>
#include <QWaitCondition>
#include <cmath>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <utility>

namespace {

// One translation context for the free functions and the class alike.
QString tr(const char *text)
{
    return QCoreApplication::translate("ElectronicCalibrationUnit", text);
}

// Error outputs are optional throughout: a null pointer means that the caller does not want the
// text.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QMutex enumeratorMutex;
ElectronicCalibrationUnit::PortEnumerator portEnumerator;

// The units in use in this program, by device: a part of the program that finds its unit taken
// waits for it or says it is busy, where a second QSerialPort would only fail on the lock file.
QMutex claimMutex;
// Waited on with claimMutex, and signalled when a port leaves claimedPorts.
QWaitCondition claimReleased;
QSet<QString> claimedPorts;
// The longest sleep before claim looks at the stop flag again; raising that flag does not wake the
// condition.
constexpr int ClaimSliceMs = 100;

// One name for one device, whichever path (a link, a bare name below /dev) names it.
QString claimKey(const QString &portName)
{
    const QString path =
        portName.startsWith(QLatin1Char('/')) ? portName : QStringLiteral("/dev/") + portName;
    // canonicalFilePath follows links and is empty when the path does not exist; the cleaned path
    // then serves as the key. So "ttyUSB3", "/dev/ttyUSB3" and a link to that device all give
    // "/dev/ttyUSB3" while it is plugged in.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

QString busyText(const QString &portName)
{
    return tr("The electronic calibration unit on %1 is busy").arg(portName);
}

// QSerialPort's notifiers need an event dispatcher on the thread that opens the port; the
// calibration and test threads are plain threads without one until an event loop is made there.
void ensureEventDispatcher()
{
    // The loop is never run. Constructing it gives the thread a dispatcher, which stays with the
    // thread after the loop object is gone.
    if (!QAbstractEventDispatcher::instance())
        QEventLoop dispatcherMaker;
}

constexpr int InfoTimeoutMs = 1500;
constexpr int PortTimeoutMs = 2000;
constexpr int ListTimeoutMs = 2000;
constexpr int StreamLineTimeoutMs = 5000;
constexpr int WriteTimeoutMs = 1000;

bool readNumber(const QString &text, double *value)
{
    bool ok = false;
    const double v = text.toDouble(&ok); // QString::toDouble uses the C locale: a point
    if (!ok)
        return false;
    *value = v;
    return true;
}

} // namespace

QString ElectronicCalibrationUnit::portErrorText(int error, const QString &systemText)
{
    // The port's own texts are the system's, in English: each kind the user can act on is said
    // in the interface language; only a kind without a name keeps the system's words.
    switch (QSerialPort::SerialPortError(error)) {
    case QSerialPort::DeviceNotFoundError:
        return tr("the serial device does not exist");
    case QSerialPort::PermissionError:
        return tr("no permission for the serial device, or another program uses it");
    case QSerialPort::OpenError:
        return tr("the serial device is already open");
    case QSerialPort::NotOpenError:
        return tr("the serial device is not open");
    case QSerialPort::WriteError:
        return tr("writing to the serial device failed");
    case QSerialPort::ReadError:
        return tr("reading from the serial device failed");
    case QSerialPort::ResourceError:
        return tr("the serial device was removed or became unavailable");
    case QSerialPort::TimeoutError:
        return tr("the serial device did not answer in time");
    case QSerialPort::UnsupportedOperationError:
        return tr("the serial device does not support this operation");
    default:
        return systemText;
    }
}

// The port object exists from the start, so isOpen and portName can use m_port before anything was
// opened. It belongs to the constructing thread until open finds itself on another one and makes a
// new port.
ElectronicCalibrationUnit::ElectronicCalibrationUnit() : m_port(std::make_unique<QSerialPort>()) {}

// The claim is an entry in a set that outlives this object. Without close here the port would
// count as busy until the program ends.
ElectronicCalibrationUnit::~ElectronicCalibrationUnit()
{
    close();
}

// Replaces the port list for the whole program, not for one unit; an empty function brings the
// system's list back.
void ElectronicCalibrationUnit::setPortEnumerator(PortEnumerator enumerator)
{
    QMutexLocker lock(&enumeratorMutex);
    portEnumerator = std::move(enumerator);
}

QList<CalibrationUnitPortCandidate> ElectronicCalibrationUnit::availablePorts()
{
    {
        // The enumerator runs with this mutex held, so it must not call setPortEnumerator or
        // availablePorts itself: the mutex is not recursive, and the thread would wait for itself.
        QMutexLocker lock(&enumeratorMutex);
        if (portEnumerator)
            return portEnumerator();
    }
    QList<CalibrationUnitPortCandidate> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        CalibrationUnitPortCandidate c;
        c.portName = info.portName();
        c.description = info.description();
        c.manufacturer = info.manufacturer();
        c.hasVendorIdentifier = info.hasVendorIdentifier();
        c.hasProductIdentifier = info.hasProductIdentifier();
        c.vendorIdentifier = info.vendorIdentifier();
        c.productIdentifier = info.productIdentifier();
        ports << c;
    }
    return ports;
}

// The profile's unit first; an installation-wide one serves every profile that names none.
const SettingKey<QString> ElectronicCalibrationUnit::UnitPortSetting{QLatin1String(UnitPortSettingKey),
                                                                     QString(), SettingsFileKind::Profile};

namespace {

// What one settings file said about the unit's port, with the file's identity when it was read.
struct PortSettingRead
{
    // Device and inode tell a replaced file from the old one even where size and times happen to
    // agree.
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedSec = 0;
    qint64 modifiedNsec = 0;
    QString port;
};

// The presence check asks once a second: a file is parsed again only when it is another file
// (a save replaces it), or its size or modification time moved. Empty when the path is no
// regular file.
QString portSettingOf(const QString &file, const SettingKey<QString> &key)
{
    struct stat st;
    if (::stat(QFile::encodeName(file).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return QString();
    static QMutex mutex;
    static QHash<QString, PortSettingRead> reads;
    // Held over the parsing as well, because the reference taken from the hash below must not be
    // disturbed by another thread's insertion.
    const QMutexLocker lock(&mutex);
    // A path asked for the first time gets a new entry. Its size of -1 matches no real file, so
    // the comparison fails and the file is read.
    PortSettingRead &read = reads[file];
    if (read.size != qint64(st.st_size) || read.device != quint64(st.st_dev) ||
        read.inode != quint64(st.st_ino) || read.modifiedSec != qint64(st.st_mtim.tv_sec) ||
        read.modifiedNsec != qint64(st.st_mtim.tv_nsec)) {
        // The identity comes from the stat made before the file is parsed. If the file changes in
        // between, the next call sees other values and reads it again; a stat made afterwards
        // could pin old content to the new identity.
        read.device = quint64(st.st_dev);
        read.inode = quint64(st.st_ino);
        read.size = qint64(st.st_size);
        read.modifiedSec = qint64(st.st_mtim.tv_sec);
        read.modifiedNsec = qint64(st.st_mtim.tv_nsec);
        read.port = readSetting(SettingsFile(file), key).trimmed();
    }
    return read.port;
}

} // namespace

// Returns the first port name that is not blank, looking in the profile's settings before the
// installation's. An empty result means that the user named none.
QString ElectronicCalibrationUnit::configuredPortName()
{
    // With the program in /opt/app/bin this is /opt/app/configuration/settings.ini. The path is
    // cleaned because it is compared as text with the profile's path and is also the key of the
    // settings cache.
    const QString installation =
        QDir::cleanPath(QDir(QCoreApplication::applicationDirPath())
                            .absoluteFilePath(QStringLiteral("../configuration/settings.ini")));
    QStringList files{InstanceContext::settingsFilePath()};
    if (!files.contains(installation))
        files << installation;
    for (const QString &file : qAsConst(files)) {
        if (file.isEmpty())
            continue;
        const QString port = portSettingOf(file, UnitPortSetting);
        if (!port.isEmpty())
            return port;
    }
    return QString();
}

// Looks only at whether the device file exists. Nothing is opened or claimed, so it can be asked
// while a calibration is using the unit, and a true result does not mean that a unit answers
// there.
bool ElectronicCalibrationUnit::isConfiguredPortPresent()
{
    const QString port = configuredPortName();
    if (port.isEmpty())
        return false;
    // A bare name ("ttyUSB3") is a device below /dev, as QSerialPort reads it.
    return QFileInfo::exists(port.startsWith(QLatin1Char('/')) ? port : QStringLiteral("/dev/") + port);
}

// Polled between steps and while a reply is awaited. Without a flag, as in readTemperature or
// during resetPorts, nothing counts as a stop.
bool ElectronicCalibrationUnit::stopped(QString *error) const
{
    if (m_stop && m_stop->load()) {
        setError(error, tr("Electronic calibration was cancelled"));
        return true;
    }
    return false;
}

// Tries the candidates in order and leaves the first usable one open. A port that opens but does
// not answer like a unit is closed again by open, and the search goes on.
bool ElectronicCalibrationUnit::openDetected(QString *error)
{
    const QList<CalibrationUnitPortCandidate> ports = availablePorts();
    QList<CalibrationUnitPortCandidate> candidates;
    // The port the user named comes first; the system's list is still searched after it.
    const QString configured = configuredPortName();
    if (!configured.isEmpty()) {
        CalibrationUnitPortCandidate c;
        c.portName = configured;
        candidates << c;
    }
    for (const CalibrationUnitPortCandidate &p : ports) {
        if (!configured.isEmpty() && p.portName == configured)
            continue;
        // The ids count only when the system reports both of them. A port without matching ids can
        // still qualify by its description or manufacturer text.
        const bool ids = p.hasVendorIdentifier && p.hasProductIdentifier &&
                         isCalibrationUnitUsbId(p.vendorIdentifier, p.productIdentifier);
        if (ids || p.description.contains(QLatin1String("OrvaCAL"), Qt::CaseInsensitive) ||
            p.manufacturer.contains(QLatin1String("OrvaCAL"), Qt::CaseInsensitive))
            candidates << p;
    }
    if (candidates.isEmpty()) {
        setError(error, tr("No electronic calibration unit serial port was found"));
        return false;
    }
    QString last;
    for (const CalibrationUnitPortCandidate &c : qAsConst(candidates)) {
        // Cleared for each candidate, so the error reported at the end belongs to the last port
        // tried and not to an earlier one.
        last.clear();
        if (open(c.portName, &last))
            return true;
    }
    setError(error, last.isEmpty() ? tr("Unable to open the electronic calibration unit") : last);
    return false;
}

// Takes the port for this object or reports it as busy. With a wait of 0 the deadline has passed
// at the first look, so a taken port is refused without sleeping. A raised stop flag ends the wait
// too and gives the same busy text.
bool ElectronicCalibrationUnit::claim(const QString &portName, QString *error)
{
    const QString key = claimKey(portName);
    QDeadlineTimer deadline(m_claimWaitMs);
    QMutexLocker lock(&claimMutex);
    while (claimedPorts.contains(key)) {
        if (deadline.hasExpired() || (m_stop && m_stop->load())) {
            setError(error, busyText(portName));
            return false;
        }
        // Waiting releases claimMutex, without which no holder could give its claim back. The
        // sleep is cut into slices: with 250 ms left it is 100, 100 and then 50 ms, with the stop
        // flag read in between. The loop then looks at the set again, since another waiter may
        // have been quicker.
        claimReleased.wait(&claimMutex, QDeadlineTimer(qMin<qint64>(ClaimSliceMs, deadline.remainingTime())));
    }
    claimedPorts.insert(key);
    m_claim = key;
    return true;
}

// Does nothing without a claim, so close can call it whether or not the port was ever opened.
void ElectronicCalibrationUnit::releaseClaim()
{
    if (m_claim.isEmpty())
        return;
    QMutexLocker lock(&claimMutex);
    claimedPorts.remove(m_claim);
    m_claim.clear();
    // All waiters wake because they may want different ports; a single wake could reach one whose
    // port is still taken.
    claimReleased.wakeAll();
}

bool ElectronicCalibrationUnit::open(const QString &portName, QString *error)
{
    // A reopening object must first drop its own claim, or it would find the port taken by itself
    // and wait for nothing.
    close();
    if (!claim(portName, error))
        return false;
    // The port lives on the thread that talks to the unit.
    if (m_port->thread() != QThread::currentThread())
        m_port = std::make_unique<QSerialPort>();
    ensureEventDispatcher();
    m_port->setPortName(portName);
    if (!m_port->open(QIODevice::ReadWrite)) {
        // The port never opened, so only the claim has to be returned; the failures further down
        // go through close, which returns both.
        releaseClaim();
        setError(
            error,
            tr("Unable to open %1: %2").arg(portName, portErrorText(m_port->error(), m_port->errorString())));
        return false;
    }
    // Another program using the unit holds the same lock on the device.
    if (::flock(int(m_port->handle()), LOCK_EX | LOCK_NB) != 0) {
        close();
        setError(error, busyText(portName));
        return false;
    }
    m_port->setBaudRate(QSerialPort::Baud9600);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    ElectronicCalibrationUnitInfo scratch;
    QString why;
    // Opening proves only that a serial device is there. The port is kept if it identifies itself
    // and reports at least two ports; the values read are thrown away, and callers ask again for
    // those they need.
    if (!queryInfo(&scratch, &why)) {
        close();
        setError(error, tr("%1 is not a usable electronic calibration unit: %2").arg(portName, why));
        return false;
    }
    return true;
}

void ElectronicCalibrationUnit::close()
{
    // The flag describes this connection only; a newly opened port starts without an unfinished
    // stream.
    m_streamUnfinished = false;
    if (m_port && m_port->isOpen())
        m_port->close(); // gives the device's lock back with its descriptor
    // The claim goes last. Were it released before the port is closed, a waiting thread could take
    // it and then fail on the device lock that is still held.
    releaseClaim();
}

bool ElectronicCalibrationUnit::isOpen() const
{
    return m_port->isOpen();
}

QString ElectronicCalibrationUnit::portName() const
{
    return m_port->portName();
}

// Ends when the line falls quiet, when the limit is reached or on a stop. It may therefore return
// while the unit is still sending, which is why resynchronise goes on to look for a reply it can
// recognise.
void ElectronicCalibrationUnit::drainBabble()
{
    // Whatever the unit still sends of an overlong answer would be taken for the next reply:
    // read it away until the line has been quiet for a moment (bounded, and stoppable).
    QDeadlineTimer limit(BabbleDrainLimitMs);
    while (!limit.hasExpired() && !(m_stop && m_stop->load())) {
        m_port->readAll();
        if (!m_port->waitForReadyRead(BabbleQuietMs))
            break;
    }
    m_port->clear(QSerialPort::Input);
    m_port->readAll();
}

// Finds the end of old output by asking for something recognisable: after *IDN? lines are thrown
// away until one parses as an identity. A coefficient line cannot pass for it, because its first
// field would have to be OrvaCAL. It writes the command directly, since query would call back into
// this method. On failure m_streamUnfinished stays set, so the next exchange tries again.
bool ElectronicCalibrationUnit::resynchronise(QString *error)
{
    drainBabble();
    if (!writeCommand(QStringLiteral("*IDN?"), error))
        return false;
    QDeadlineTimer limit(BabbleDrainLimitMs);
    // Bounded both ways: by time for a unit that trickles, and by lines for one that keeps
    // sending.
    for (int lines = 0; lines <= MaxCoefficientPoints && !limit.hasExpired(); ++lines) {
        QString reply;
        QString why;
        if (!readReply(&reply, InfoTimeoutMs, &why)) {
            // A timeout or an ERROR line does not end the search, as either may belong to the old
            // stream; only a stop does.
            if (stopped(error))
                return false;
            continue;
        }
        ElectronicCalibrationUnitInfo scratch;
        if (parseUnitIdentity(reply, &scratch)) {
            m_streamUnfinished = false;
            return true;
        }
    }
    setError(error,
             tr("Electronic calibration unit did not resynchronise after an unfinished coefficient stream"));
    return false;
}

// Drops what has already arrived. Lines still on their way are not caught by this;
// m_streamUnfinished stands for those.
void ElectronicCalibrationUnit::discardInput()
{
    if (!m_port->isOpen())
        return;
    m_port->clear(QSerialPort::Input);
    m_port->readAll();
}

bool ElectronicCalibrationUnit::writeCommand(const QString &command, QString *error)
{
    if (!m_port->isOpen()) {
        setError(error, tr("Electronic calibration unit serial port is not open"));
        return false;
    }
    const QByteArray bytes = command.toLatin1() + "\r\n";
    // write only fills the port's buffer. The waits below are what push the bytes out on a thread
    // without a running event loop.
    const qint64 written = m_port->write(bytes);
    bool ok = written == bytes.size();
    QDeadlineTimer deadline(WriteTimeoutMs);
    while (ok && m_port->bytesToWrite() > 0) {
        // The wait is kept at 1 ms or more, because waitForBytesWritten takes -1 as no limit at
        // all.
        if (deadline.hasExpired() ||
            !m_port->waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())))) {
            // A wait can also fail when nothing was left to send, so an empty buffer still counts
            // as written.
            ok = m_port->bytesToWrite() == 0;
            break;
        }
    }
    if (!ok) {
        setError(error, tr("Failed to write electronic calibration command %1: %2")
                            .arg(command, portErrorText(m_port->error(), m_port->errorString())));
        return false;
    }
    return true;
}

// Reads one line and strips its line end. *reply is written only on success, and an empty line is
// a success, so callers that need content have to check for it. A line reading ERROR, alone or
// followed by a space and more text, is turned into a failure.
bool ElectronicCalibrationUnit::readReply(QString *reply, int timeoutMs, QString *error)
{
    if (!reply) {
        setError(error, tr("Electronic calibration response output is null"));
        return false;
    }
    if (!m_port->isOpen()) {
        setError(error, tr("Electronic calibration unit serial port is not open"));
        return false;
    }
    while (!m_port->canReadLine()) {
        // A unit that babbles without line ends must not fill memory.
        if (m_port->bytesAvailable() > MaxReplyLineBytes) {
            drainBabble();
            setError(error, tr("Electronic calibration response is too long"));
            return false;
        }
        if (stopped(error)) {
            // The reply is still on its way: the next exchange must not take it for its own.
            m_streamUnfinished = true;
            return false;
        }
        // The timeout starts anew with each wait: it limits the silence between pieces of a reply,
        // not the time for the whole line.
        if (!m_port->waitForReadyRead(timeoutMs)) {
            // A failed wait does not prove that nothing came; a complete line in the buffer is
            // still used.
            if (m_port->canReadLine())
                break;
            setError(error, tr("Electronic calibration response timed out: %1")
                                .arg(portErrorText(m_port->error(), m_port->errorString())));
            return false;
        }
    }
    // One byte more than the limit leaves room for the line end. A line that is longer comes back
    // without its '\n' and is refused below.
    const QByteArray line = m_port->readLine(MaxReplyLineBytes + 1);
    if (!line.endsWith('\n')) {
        drainBabble();
        setError(error, tr("Electronic calibration response is too long"));
        return false;
    }
    const QString text = QString::fromLatin1(line).trimmed();
    if (text.compare(QLatin1String("ERROR"), Qt::CaseInsensitive) == 0 ||
        text.startsWith(QLatin1String("ERROR "), Qt::CaseInsensitive)) {
        setError(error, tr("Electronic calibration unit returned %1").arg(text));
        return false;
    }
    *reply = text;
    return true;
}

// The order keeps question and answer together: finish an old stream, drop stray bytes, and only
// then write and read. A late reply to an earlier command is thrown away here instead of being
// taken for this one.
bool ElectronicCalibrationUnit::query(const QString &command, QString *reply, int timeoutMs, QString *error)
{
    // Lines of a stream left unfinished would be taken for this command's reply.
    if (m_streamUnfinished && !resynchronise(error))
        return false;
    discardInput();
    return writeCommand(command, error) && readReply(reply, timeoutMs, error);
}

// Identity, firmware version and port count must all be obtained; the temperature is an extra
// whose failure does not spoil the result. The output is filled step by step, so after a failure
// it can hold part of the answers.
bool ElectronicCalibrationUnit::queryInfo(ElectronicCalibrationUnitInfo *info, QString *error)
{
    if (!info) {
        setError(error, tr("Identity output is null"));
        return false;
    }
    QString reply;
    if (!query(QStringLiteral("*IDN?"), &reply, InfoTimeoutMs, error) ||
        !parseUnitIdentity(reply, info, error))
        return false;
    // The identity may come with three fields only, without the version; then the unit is asked
    // for it separately.
    if (info->firmwareVersion.isEmpty()) {
        if (!query(QStringLiteral(":FIRMWARE?"), &reply, InfoTimeoutMs, error))
            return false;
        info->firmwareVersion = reply.trimmed();
    }
    if (!query(QStringLiteral(":PORTS?"), &reply, InfoTimeoutMs, error))
        return false;
    bool ok = false;
    const int ports = reply.toInt(&ok);
    info->portCount = ok ? ports : 0;
    // Text that is no number and a count below 2 both fail. Since open relies on this method, such
    // a unit is never kept open either.
    if (!ok || ports < 2) {
        setError(error, tr("Electronic calibration unit reported an invalid port count"));
        return false;
    }
    // No error pointer is passed to the two temperature queries: their failure is accepted and
    // must not leave a text behind a true result.
    if (query(QStringLiteral(":TEMP?"), &reply, InfoTimeoutMs)) {
        double t = 0.0;
        info->temperatureCelsius = readNumber(reply, &t) ? t : 0.0;
    }
    if (query(QStringLiteral(":TEMP:STABLE?"), &reply, InfoTimeoutMs)) {
        // The unit's different words are brought to READY or WAIT, so "true" and "1" both become
        // READY. An unknown word is passed on in capitals.
        info->temperatureStable = isTemperatureStable(reply);
        const QString word = reply.trimmed().toUpper();
        if (word == QLatin1String("READY") || word == QLatin1String("TRUE") || word == QLatin1String("1"))
            info->temperatureStatus = QStringLiteral("READY");
        else if (word == QLatin1String("WAIT") || word == QLatin1String("FALSE") ||
                 word == QLatin1String("0"))
            info->temperatureStatus = QStringLiteral("WAIT");
        else
            info->temperatureStatus = word;
    }
    return true;
}

bool ElectronicCalibrationUnit::readPortState(int port, QString *state, QString *error)
{
    if (!state) {
        setError(error, tr("Electronic calibration port state output is null"));
        return false;
    }
    QString reply;
    if (!query(QStringLiteral(":PORT? %1").arg(port), &reply, PortTimeoutMs, error))
        return false;
    // Runs of spaces shrink to one and letters become capitals, so "through  2" is returned as
    // "THROUGH 2" and can be compared as text by setPortState.
    reply = reply.simplified().toUpper();
    if (reply.isEmpty()) {
        setError(error, tr("Electronic calibration port %1 returned an empty state").arg(port));
        return false;
    }
    *state = reply;
    return true;
}

// Switches a port and proves it by reading the state back. The reply to the command is read but
// not judged beyond the ERROR check; the second query decides.
bool ElectronicCalibrationUnit::setPortState(int port, const QString &state, int throughPort, QString *error)
{
    QString reply;
    if (!query(portStateCommand(port, state, throughPort), &reply, PortTimeoutMs, error))
        return false;
    // The expected text follows the pattern of portStateCommand: for port 1, THROUGH and 2 the
    // command is ":PORT 1 THROUGH 2" and the state must read "THROUGH 2". A change to one has to
    // be made in the other as well.
    QString expected = state.simplified().toUpper();
    if (expected == QLatin1String("THROUGH") && throughPort > 0)
        expected += QStringLiteral(" %1").arg(throughPort);
    QString readBack;
    if (!readPortState(port, &readBack, error))
        return false;
    if (readBack != expected) {
        setError(error, tr("Electronic calibration port %1 state mismatch: expected %2, got %3")
                            .arg(port)
                            .arg(expected, readBack));
        return false;
    }
    return true;
}

// Sets the ports from 1 to portCount to NONE and does not give up at a failure, so one bad port
// does not leave the rest switched.
bool ElectronicCalibrationUnit::resetPorts(int portCount, QString *error)
{
    // NONE is where a stopped run leaves the unit: a cancel must not cut the reset short.
    const std::atomic_bool *stop = std::exchange(m_stop, nullptr);
    bool all = true;
    for (int port = 1; port <= portCount; ++port) {
        QString why;
        if (!setPortState(port, QStringLiteral("NONE"), 0, &why)) {
            // The first failure is the one reported; later ones only keep the result false.
            if (all)
                setError(error, why);
            all = false;
        }
    }
    // The stop flag must be put back on every way out. The loop has no early return for that
    // reason; one added there would leave this object deaf to a cancel.
    m_stop = stop;
    return all;
}

// Reads the open, short and load data of each given port and, on request, the through between two.
// The set is collected in a local value and handed over at the end, so a failed or cancelled read
// leaves *out as it was.
bool ElectronicCalibrationUnit::readCoefficients(const QVector<int> &unitPorts, bool withThrough,
                                                 ElectronicCalibrationCoefficients *out, QString *error)
{
    if (!out) {
        setError(error, tr("ECal kit output is null"));
        return false;
    }
    ElectronicCalibrationCoefficients result;
    if (!queryInfo(&result, error))
        return false;
    const int n = unitPorts.size();
    // One port without a through, or two different ports with or without it, are accepted, each
    // within the unit's port count. {1, 2} with a through passes; {1} with a through and {2, 2} do
    // not.
    bool mappingOk = (n == 1 || n == 2) && (!withThrough || n == 2);
    for (const int p : unitPorts)
        mappingOk = mappingOk && p >= 1 && p <= result.portCount;
    if (n == 2)
        mappingOk = mappingOk && unitPorts.at(0) != unitPorts.at(1);
    if (!mappingOk) {
        setError(error, tr("Requested electronic calibration unit port mapping is invalid"));
        return false;
    }
    QString reply;
    if (!query(QStringLiteral(":COEFF:LIST?"), &reply, ListTimeoutMs, error))
        return false;
    bool hasFactory = false;
    for (const QString &entry : reply.split(QLatin1Char(','), Qt::SkipEmptyParts))
        hasFactory =
            hasFactory || entry.trimmed().compare(QLatin1String("FACTORY"), Qt::CaseInsensitive) == 0;
    if (!hasFactory) {
        setError(error, tr("Electronic calibration unit has no FACTORY coefficient set"));
        return false;
    }
    // Each name goes with the port count of its data. Ports 1 and 2 with a through give P1_OPEN,
    // P1_SHORT, P1_LOAD, the same three for P2, and P12_THROUGH with a count of 2.
    QList<QPair<QString, int>> names;
    for (const int p : unitPorts) {
        for (const char *standard : {"OPEN", "SHORT", "LOAD"})
            names << qMakePair(coefficientName(p, QLatin1String(standard)), 1);
    }
    if (withThrough)
        names << qMakePair(throughCoefficientName(unitPorts.at(0), unitPorts.at(1)), 2);
    // Streaming is tried from firmware 0.2.1 on. Older versions, and texts without a version
    // number, are read point by point from the start.
    const bool streamed = firmwareAtLeast(result.firmwareVersion, 0, 2, 1);
    for (const auto &name : qAsConst(names)) {
        ElectronicCalibrationCoefficient coefficient;
        bool done = false;
        if (streamed) {
            // The error text is left out because a failed stream is not final: the same
            // coefficient is read again by points. The next coefficient tries the stream once
            // more.
            done = readCoefficientStream(result.coefficientSet, name.first, name.second, &coefficient);
            if (!done) {
                // A cancel also makes the stream read return false, and must end the whole read
                // instead of starting the slower one.
                if (stopped(error))
                    return false;
                m_port->clear(QSerialPort::AllDirections);
                // A stream that did not end may still be on its way: the point-by-point read must
                // not take its lines for replies.
                if (!resynchronise(error))
                    return false;
            }
        }
        if (!done &&
            !readCoefficientByPoints(result.coefficientSet, name.first, name.second, &coefficient, error))
            return false;
        result.coefficients.insert(name.first, coefficient);
    }
    *out = result;
    return true;
}

bool ElectronicCalibrationUnit::readOnePortCoefficients(int unitPort, ElectronicCalibrationCoefficients *out,
                                                        QString *error)
{
    return readCoefficients({unitPort}, false, out, error);
}

// The order of a and b does not change which coefficients are read, since the through name puts
// the lower port first.
bool ElectronicCalibrationUnit::readTwoPortCoefficients(int a, int b, ElectronicCalibrationCoefficients *out,
                                                        QString *error)
{
    return readCoefficients({a, b}, true, out, error);
}

// One command brings many lines: START, the points, then END. Blank lines and lines beginning with
// '!' or '#' are passed over, and other text before START is refused. It does not use query, which
// reads a single line, so it repeats query's preparation itself.
bool ElectronicCalibrationUnit::readCoefficientStream(const QString &setName, const QString &name,
                                                      int portCount, ElectronicCalibrationCoefficient *out,
                                                      QString *error)
{
    if (m_streamUnfinished && !resynchronise(error))
        return false;
    discardInput();
    ElectronicCalibrationCoefficient coefficient;
    coefficient.name = name;
    coefficient.portCount = portCount;
    if (!writeCommand(QStringLiteral(":COEFF:GET? %1 %2").arg(setName, name), error))
        return false;
    // Until its END is read, the unit may go on sending this stream whatever this read returns.
    m_streamUnfinished = true;
    bool started = false;
    for (;;) {
        if (stopped(error))
            return false;
        QString line;
        if (!readReply(&line, StreamLineTimeoutMs, error))
            return false;
        if (line.startsWith(QLatin1String("START"), Qt::CaseInsensitive)) {
            started = true;
        } else if (line.startsWith(QLatin1String("END"), Qt::CaseInsensitive)) {
            // END proves that the unit has finished sending, so the flag is cleared before the
            // data is judged: bad values do not mean that lines are still to come.
            m_streamUnfinished = false;
            if (!validateCoefficient(coefficient, error))
                return false;
            if (out)
                *out = coefficient;
            return true;
        } else if (line.isEmpty() || line.startsWith(QLatin1Char('!')) || line.startsWith(QLatin1Char('#'))) {
            continue;
        } else if (!started) {
            setError(error, tr("Electronic calibration coefficient stream has no START marker"));
            return false;
        } else {
            // Tested before the point is added, so exactly MaxCoefficientPoints points are still
            // accepted.
            if (coefficient.points.size() >= MaxCoefficientPoints) {
                setError(error, tr("Electronic calibration coefficient %1 has more than %2 points")
                                    .arg(name)
                                    .arg(MaxCoefficientPoints));
                return false;
            }
            ElectronicCalibrationCoefficientPoint point;
            if (!parseCoefficientPoint(line, portCount, &point, error))
                return false;
            coefficient.points << point;
        }
    }
}

// The slower way for units that cannot stream or whose stream failed. It asks for the number of
// points and then for each by its index, counted from 0, with one reply to one command. The result
// passes the same validation as a streamed one.
bool ElectronicCalibrationUnit::readCoefficientByPoints(const QString &setName, const QString &name,
                                                        int portCount, ElectronicCalibrationCoefficient *out,
                                                        QString *error)
{
    QString reply;
    if (!query(QStringLiteral(":COEFF:NUM? %1 %2").arg(setName, name), &reply, PortTimeoutMs, error))
        return false;
    bool ok = false;
    const int count = reply.toInt(&ok);
    if (!ok || count < 1) {
        setError(error, tr("Electronic calibration coefficient %1 has no points").arg(name));
        return false;
    }
    // Refused before reserve, so a wild count from the unit cannot ask for a huge block of memory.
    if (count > MaxCoefficientPoints) {
        setError(error, tr("Electronic calibration coefficient %1 has more than %2 points")
                            .arg(name)
                            .arg(MaxCoefficientPoints));
        return false;
    }
    ElectronicCalibrationCoefficient coefficient;
    coefficient.name = name;
    coefficient.portCount = portCount;
    coefficient.points.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Looked at before each point, so a cancel is noticed even when the replies arrive at
        // once.
        if (stopped(error))
            return false;
        if (!query(QStringLiteral(":COEFF:GET? %1 %2 %3").arg(setName, name).arg(i), &reply, PortTimeoutMs,
                   error))
            return false;
        ElectronicCalibrationCoefficientPoint point;
        if (!parseCoefficientPoint(reply, portCount, &point, error))
            return false;
        coefficient.points << point;
    }
    if (!validateCoefficient(coefficient, error))
        return false;
    if (out)
        *out = coefficient;
    return true;
}

// Port 1 and " open " give "P1_OPEN".
QString coefficientName(int port, const QString &standard)
{
    return QStringLiteral("P%1_%2").arg(port).arg(standard.trimmed().toUpper());
}

// The lower port comes first whatever the order of the arguments: (2, 1) and (1, 2) both give
// "P12_THROUGH".
QString throughCoefficientName(int portA, int portB)
{
    return QStringLiteral("P%1%2_THROUGH").arg(qMin(portA, portB)).arg(qMax(portA, portB));
}

// The rules that later users of a coefficient may rely on: at least one point, finite frequencies
// that rise strictly, and one finite value per point for one port or four for two.
bool validateCoefficient(const ElectronicCalibrationCoefficient &c, QString *error)
{
    if (c.portCount != 1 && c.portCount != 2) {
        setError(error, QStringLiteral("Unsupported coefficient port count"));
        return false;
    }
    if (c.points.isEmpty()) {
        setError(error, QStringLiteral("Coefficient has no data points"));
        return false;
    }
    // Starting below zero lets a first point at 0 Hz pass. After it, a repeated frequency fails
    // like a falling one: 0, 1e6, 1e6 is refused at the third point.
    double previous = -1.0;
    for (const ElectronicCalibrationCoefficientPoint &p : c.points) {
        if (!std::isfinite(p.frequencyHz) || !(p.frequencyHz > previous)) {
            setError(error, QStringLiteral("Coefficient frequencies are not strictly increasing"));
            return false;
        }
        previous = p.frequencyHz;
        if (p.values.size() != c.portCount * c.portCount) {
            setError(error, QStringLiteral("Coefficient has an invalid S-parameter count"));
            return false;
        }
        for (const auto &v : p.values) {
            if (!std::isfinite(v.real()) || !std::isfinite(v.imag())) {
                setError(error, QStringLiteral("Coefficient contains a non-finite value"));
                return false;
            }
        }
    }
    return true;
}

// Finds the frequencies that all coefficients share: the highest start and the lowest stop. Sets
// from 0.1 to 6 GHz and from 0.3 to 8 GHz give 0.3 to 6 GHz. Only the first and last points are
// read, which relies on the rising order that validateCoefficient checks. An overlap of a single
// frequency, or none, returns false and leaves the outputs alone.
bool commonCoefficientRange(const ElectronicCalibrationCoefficients &coefficients, double *startHz,
                            double *stopHz)
{
    if (!startHz || !stopHz || coefficients.coefficients.isEmpty())
        return false;
    double start = -std::numeric_limits<double>::infinity();
    double stop = std::numeric_limits<double>::infinity();
    for (const ElectronicCalibrationCoefficient &c : coefficients.coefficients) {
        if (c.points.isEmpty())
            return false;
        start = qMax(start, c.points.first().frequencyHz);
        stop = qMin(stop, c.points.last().frequencyHz);
    }
    if (!std::isfinite(start) || !std::isfinite(stop) || start >= stop)
        return false;
    *startHz = start;
    *stopHz = stop;
    return true;
}

// Both ends are inclusive: a range that begins at the first point and ends at the last is covered.
// Gaps between the points are not considered.
bool coefficientCoversRange(const ElectronicCalibrationCoefficient &c, double startHz, double stopHz)
{
    return !c.points.isEmpty() && startHz >= c.points.first().frequencyHz &&
           c.points.last().frequencyHz >= stopHz;
}

bool isCalibrationUnitUsbId(quint16 vendorId, quint16 productId)
{
    return productId == 0x4122 && (vendorId == 0x1209 || vendorId == 0x0483);
}

bool parseUnitIdentity(const QString &reply, ElectronicCalibrationUnitInfo *info, QString *error)
{
    if (!info) {
        setError(error, tr("Identity output is null"));
        return false;
    }
    // Empty fields are kept so that the others stay in place: in "OrvaCAL,,123" the serial number
    // is still the third field.
    const QStringList fields = reply.trimmed().split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (fields.size() < 3 ||
        fields.at(0).trimmed().compare(QLatin1String("OrvaCAL"), Qt::CaseInsensitive) != 0) {
        setError(error, tr("Unexpected electronic calibration unit identity response"));
        return false;
    }
    info->vendor = fields.at(0).trimmed();
    info->model = fields.at(1).trimmed();
    info->serialNumber = fields.at(2).trimmed();
    // With three fields the version is left as it was; queryInfo takes an empty one as the sign to
    // ask for it.
    if (fields.size() >= 4)
        info->firmwareVersion = fields.at(3).trimmed();
    if (info->serialNumber.isEmpty()) {
        setError(error, tr("Electronic calibration unit identity has no serial number"));
        return false;
    }
    return true;
}

QVector<int> parseFirmwareVersion(const QString &text)
{
    // The first match anywhere in the text counts and the third number may be missing: "v0.2.1-rc"
    // gives {0, 2, 1}, "0.3" gives {0, 3, 0}, and "7" gives an empty list.
    static const QRegularExpression pattern(QStringLiteral("(\\d+)\\.(\\d+)(?:\\.(\\d+))?"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return {};
    return {m.captured(1).toInt(), m.captured(2).toInt(),
            m.captured(3).isEmpty() ? 0 : m.captured(3).toInt()};
}

// The first part that differs decides, and the parts are compared as numbers: 0.10.0 is above
// 0.2.1 because 10 is above 2. Text without a version returns false, which leads readCoefficients
// to the point-by-point way.
bool firmwareAtLeast(const QString &text, int major, int minor, int patch)
{
    const QVector<int> v = parseFirmwareVersion(text);
    if (v.isEmpty())
        return false;
    const int wanted[3] = {major, minor, patch};
    for (int i = 0; i < 3; ++i) {
        if (v.at(i) != wanted[i])
            return v.at(i) > wanted[i];
    }
    return true;
}

// Reads one line: the frequency in GHz, then a real and an imaginary part for each value. That
// makes 3 fields for one port and 9 for two. The one-port line "1.5,0.1,-0.2" becomes 1.5e9 Hz
// with the value 0.1-0.2i. *out is written only when the whole line was good.
bool parseCoefficientPoint(const QString &line, int portCount, ElectronicCalibrationCoefficientPoint *out,
                           QString *error)
{
    if (portCount != 1 && portCount != 2) {
        setError(error, tr("Unsupported coefficient port count"));
        return false;
    }
    if (!out) {
        setError(error, tr("Coefficient point output is null"));
        return false;
    }
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QString text = line.trimmed();
    // Commas become spaces, so either separator, or a mixture, splits in the same way.
    text.replace(QLatin1Char(','), QLatin1Char(' '));
    const QStringList fields = text.split(space, Qt::SkipEmptyParts);
    const int values = portCount * portCount;
    if (fields.size() != 2 * values + 1) {
        setError(error, tr("Unexpected coefficient value count"));
        return false;
    }
    double ghz = 0.0;
    if (!readNumber(fields.at(0), &ghz) || !std::isfinite(ghz) || ghz < 0.0) {
        setError(error, tr("Invalid coefficient frequency"));
        return false;
    }
    ElectronicCalibrationCoefficientPoint point;
    point.frequencyHz = ghz * 1e9;
    for (int i = 0; i < values; ++i) {
        double re = 0.0;
        double im = 0.0;
        if (!readNumber(fields.at(1 + 2 * i), &re) || !std::isfinite(re)) {
            setError(error, tr("Invalid coefficient real value"));
            return false;
        }
        if (!readNumber(fields.at(2 + 2 * i), &im) || !std::isfinite(im)) {
            setError(error, tr("Invalid coefficient imaginary value"));
            return false;
        }
        point.values << std::complex<double>(re, im);
    }
    // The second and third values change places, so the pairs a, b, c, d of the line are stored as
    // a, c, b, d: the 2x2 matrix is transposed. Code that writes points in the unit's own order
    // has to swap them back.
    if (portCount == 2)
        std::swap(point.values[1], point.values[2]);
    *out = point;
    return true;
}

// The second port is added only for THROUGH and only when it is above zero; for other states it is
// ignored, so (3, "none", 0) gives ":PORT 3 NONE".
QString portStateCommand(int port, const QString &state, int throughPort)
{
    const QString word = state.trimmed().toUpper();
    QString command = QStringLiteral(":PORT %1 %2").arg(port).arg(word);
    if (word == QLatin1String("THROUGH") && throughPort > 0)
        command += QStringLiteral(" %1").arg(throughPort);
    return command;
}

// Anything other than the three accepted words counts as not stable, including WAIT, an empty
// reply and words not known here.
bool isTemperatureStable(const QString &reply)
{
    const QString word = reply.trimmed();
    return word.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0 ||
           word.compare(QLatin1String("READY"), Qt::CaseInsensitive) == 0 || word == QLatin1String("1");
}

// The result says whether the reply was understood, not what it said: "0" returns true with *value
// set to false. For other text, READY among it, *value is left unchanged. The pointer is used
// without a check, so it must not be null.
bool parseDeviceBoolean(const QString &reply, bool *value)
{
    const QString word = reply.trimmed();
    if (word.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0 || word == QLatin1String("1")) {
        *value = true;
        return true;
    }
    if (word.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0 || word == QLatin1String("0")) {
        *value = false;
        return true;
    }
    return false;
}
