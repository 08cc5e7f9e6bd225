/*
 * Answers factory calibration jobs that arrive as JSON files in a folder. A timer and a folder
 * watch both lead to scan, which claims each request by renaming it to a working file and hands
 * its bytes to process, at once or after a set delay. There answer checks the request and reads or
 * writes FactoryStorage, and the reply is saved as a result file under the same job id.
 * Separately, device-info.json describes the stored package and is rewritten when the storage
 * changes or the silent knob is touched.
 */
#include "model/cal/factoryjobservice.h"

#include "instrument/instrument.h"
#include "model/cal/factorystorage.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>

namespace {

// Exactly 24 MiB of JSON text. Base64 spends four characters on three bytes, so a payload has to
// stay under 18 MiB to fit.
constexpr qint64 MaxRequestBytes = 25165824;
// Without a watch on the folder it is looked at this often; with one, the watch says when, and
// a slow look behind it catches what a full event queue might have lost.
constexpr int PollMs = 20;
constexpr int WatchedPollMs = 250;

// Lengths are decimal strings and the checksum is hex text, the same forms that a write request's
// metadata must use.
QJsonObject metadataObject(const FactoryStorage::Package &p, const QString &uid)
{
    QJsonObject o;
    o.insert(QStringLiteral("present"), true);
    o.insert(QStringLiteral("protocolVersion"), QStringLiteral("1"));
    o.insert(QStringLiteral("deviceUid"), uid);
    o.insert(QStringLiteral("compression"), QStringLiteral("QT_ZLIB_V1"));
    o.insert(QStringLiteral("originalLength"), QString::number(p.originalLength));
    o.insert(QStringLiteral("storedLength"), QString::number(p.storedLength));
    o.insert(QStringLiteral("storedCrc32"), QString::fromLatin1(FactoryStorage::hex8(p.crc)));
    return o;
}

QJsonObject capabilitiesObject()
{
    QJsonObject o;
    o.insert(QStringLiteral("supported"), true);
    o.insert(QStringLiteral("protocolVersion"), QStringLiteral("1"));
    o.insert(QStringLiteral("maxStoredLength"), QString::number(FactoryStorage::MaxStoredLength));
    o.insert(QStringLiteral("maxChunkLength"), QString::number(FactoryStorage::MaxChunkLength));
    return o;
}

QJsonObject document(const QString &jobId, const QByteArray &status, const QString &error = QString())
{
    QJsonObject o;
    o.insert(QStringLiteral("schema"), QStringLiteral("FCS_JOB_V1"));
    o.insert(QStringLiteral("jobId"), jobId);
    o.insert(QStringLiteral("status"), QString::fromLatin1(status));
    o.insert(QStringLiteral("error"), error);
    o.insert(QStringLiteral("capabilities"), capabilitiesObject());
    return o;
}

// Accepts only a string of 1 to 19 ASCII digits, so a JSON number or a sign fails and `value`
// stays untouched. Nineteen nines are still below 2^64, so the conversion cannot overflow; "007"
// is accepted as 7.
bool decimalField(const QJsonObject &o, const char *key, quint64 *value)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString())
        return false;
    const QString text = v.toString();
    if (text.isEmpty() || text.size() > 19)
        return false;
    for (const QChar c : text) {
        // isDigit also accepts digits of other scripts, which all lie above '9'.
        if (!c.isDigit() || c.unicode() > '9')
            return false;
    }
    *value = text.toULongLong();
    return true;
}

} // namespace

FactoryJobService::FactoryJobService(Instrument &instrument, const QString &folder, QObject *parent)
    : QObject(parent), m_instrument(instrument), m_storage(FactoryStorage::of(instrument)), m_folder(folder)
{
    m_instrument.setFactoryServiceInfo([this] { return serviceDocument(); });
    m_poll = new QTimer(this);
    m_poll->setInterval(PollMs);
    connect(m_poll, &QTimer::timeout, this, &FactoryJobService::scan);
    m_poll->start();
    m_watcher = new QFileSystemWatcher(this);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &FactoryJobService::scan);
    // Needs both the timer and the watcher, since it sets the interval of one from the state of
    // the other.
    watchFolder();
    connect(&m_storage, &FactoryStorage::storedChanged, this, &FactoryJobService::writeServiceDocument);
    connect(&m_instrument, &Instrument::knobChanged, this,
            [this](const QByteArray &key, const QByteArray &) { onKnobChanged(key); });
}

// Has the shape of a job reply with an empty job id. It serves both the instrument's service info
// callback and device-info.json.
QByteArray FactoryJobService::serviceDocument() const
{
    const FactoryStorage::Package &stored = m_storage.stored();
    QJsonObject o = document(QString(), stored.present ? "OK" : "NOT_FOUND",
                             stored.present ? QString() : QStringLiteral("No factory calibration is stored"));
    if (stored.present)
        o.insert(QStringLiteral("metadata"), metadataObject(stored, stored.uid));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void FactoryJobService::writeServiceDocument()
{
    const QString path = m_folder.filePath(QStringLiteral("device-info.json"));
    if (m_instrument.knobEnabled("fcjob.silent")) {
        QFile::remove(path);
        return;
    }
    // QSaveFile puts the file in place only on commit, so a reader never meets half a document and
    // a failed write keeps the previous one.
    QSaveFile file(path);
    const QByteArray bytes = serviceDocument();
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
        file.commit();
    else
        file.cancelWriting();
}

void FactoryJobService::onKnobChanged(const QByteArray &key)
{
    if (key == "fcjob.silent")
        writeServiceDocument();
}

void FactoryJobService::watchFolder()
{
    const QString path = m_folder.absolutePath();
    // Asked anew on each scan because the watcher drops a folder that is deleted; once the folder
    // is back, it has to be added again.
    bool watched = m_watcher->directories().contains(path);
    if (!watched && m_folder.exists())
        watched = m_watcher->addPath(path);
    m_poll->setInterval(watched ? WatchedPollMs : PollMs);
}

void FactoryJobService::scan()
{
    watchFolder(); // a folder made, or made again, after we started
    if (m_instrument.knobEnabled("fcjob.silent") || !m_folder.exists())
        return;
    // The wildcard below is only a coarse filter. This pattern limits the id to 36 lower-case hex
    // digits and hyphens, so it can go into the working and result names without bringing in a
    // path separator.
    static const QRegularExpression requestName(QStringLiteral("\\Arequest-([0-9a-f-]{36})\\.json\\z"));
    const QStringList names = m_folder.entryList({QStringLiteral("request-*.json")}, QDir::Files);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = requestName.match(name);
        if (!match.hasMatch())
            continue;
        const QString jobId = match.captured(1);
        // A second request with an id still waiting out its delay stays in the folder until
        // process has released the id.
        if (m_inProgress.contains(jobId))
            continue;
        const QString requestPath = m_folder.filePath(name);
        const QString workingPath = m_folder.filePath(QStringLiteral("working-%1.json").arg(jobId));
        // The rename is the claim: a request that has been renamed is not found by the next scan.
        // QFile::rename refuses an existing target, so while a working file of that id remains,
        // the request is left where it is.
        if (QFileInfo(requestPath).isSymLink() || !QFile::rename(requestPath, workingPath))
            continue;
        QFile file(workingPath);
        QByteArray bytes;
        // A file that is too large or cannot be opened leaves `bytes` empty, which answer turns
        // into INVALID_METADATA, so the requester still gets a reply.
        if (file.open(QIODevice::ReadOnly) && file.size() <= MaxRequestBytes)
            bytes = file.readAll();
        // Closed first because process, which may run right below, deletes this file.
        file.close();
        m_inProgress.insert(jobId);
        // A knob text that is not a number converts to 0 and means no delay. A delayed job works
        // on the captured bytes, and its timer is dropped if the service is destroyed.
        const int delay = m_instrument.knob("fcjob.delayms", "0").toInt();
        if (delay > 0)
            QTimer::singleShot(delay, this, [this, jobId, bytes] { process(jobId, bytes); });
        else
            process(jobId, bytes);
    }
}

// Checks run from the envelope to the device to the operation, and the first failure decides the
// status. The job id inside the request must equal the one in its file name. Although const, a
// write changes the storage.
QJsonObject FactoryJobService::answer(const QByteArray &bytes, const QString &jobId) const
{
    const QJsonDocument json = QJsonDocument::fromJson(bytes);
    const QJsonObject request = json.object();
    if (!json.isObject() ||
        request.value(QStringLiteral("schema")).toString() != QLatin1String("FCS_JOB_V1") ||
        request.value(QStringLiteral("jobId")).toString() != jobId)
        return document(jobId, "INVALID_METADATA", QStringLiteral("Job request is invalid"));
    const QString uid = request.value(QStringLiteral("deviceUid")).toString().trimmed();
    if (uid.isEmpty() || uid != m_instrument.connectedSerial())
        return document(jobId, "INVALID_UID", QStringLiteral("Job device UID does not match the instrument"));
    const QString operation = request.value(QStringLiteral("operation")).toString();

    if (operation == QLatin1String("read")) {
        const FactoryStorage::Package &stored = m_storage.stored();
        if (!stored.present)
            return document(jobId, "NOT_FOUND", QStringLiteral("No factory calibration is stored"));
        QJsonObject o = document(jobId, "OK");
        o.insert(QStringLiteral("metadata"), metadataObject(stored, stored.uid));
        o.insert(QStringLiteral("payloadBase64"), QString::fromLatin1(stored.image.toBase64()));
        return o;
    }
    if (operation == QLatin1String("write")) {
        const QJsonObject meta = request.value(QStringLiteral("metadata")).toObject();
        quint64 original = 0, storedLength = 0;
        quint32 crc = 0;
        const QByteArray payloadText = request.value(QStringLiteral("payloadBase64")).toString().toLatin1();
        const auto decoded =
            QByteArray::fromBase64Encoding(payloadText, QByteArray::AbortOnBase64DecodingErrors);
        // Order matters: storedLength is filled by decimalField before the last test compares it
        // with the decoded size. That size counts bytes, not base64 characters, so "AAAA" needs a
        // storedLength of "3". `present` must be a JSON true, not a string or a number.
        if (meta.value(QStringLiteral("present")) != QJsonValue(true) ||
            meta.value(QStringLiteral("compression")).toString() != QLatin1String("QT_ZLIB_V1") ||
            meta.value(QStringLiteral("deviceUid")).toString().trimmed() != uid ||
            !decimalField(meta, "originalLength", &original) ||
            !decimalField(meta, "storedLength", &storedLength) ||
            !FactoryStorage::parseHex8(
                meta.value(QStringLiteral("storedCrc32")).toString().toUpper().toLatin1(), &crc) ||
            !decoded || quint64(decoded.decoded.size()) != storedLength)
            return document(jobId, "INVALID_METADATA", QStringLiteral("Job write metadata is invalid"));
        // The original length and checksum have only been parsed so far; store receives them with
        // the data, and any word but OK becomes the reply's status.
        const QByteArray word = m_storage.store(uid, original, crc, decoded.decoded);
        if (word != "OK")
            return document(jobId, word, QStringLiteral("Factory calibration write failed"));
        QJsonObject o = document(jobId, "OK");
        o.insert(QStringLiteral("metadata"), metadataObject(m_storage.stored(), m_storage.stored().uid));
        return o;
    }
    return document(jobId, "INVALID_METADATA", QStringLiteral("Unknown job operation"));
}

void FactoryJobService::process(const QString &jobId, const QByteArray &request)
{
    // Releases the id, so a later scan can take a new request that uses it again.
    m_inProgress.remove(jobId);
    QJsonObject result = answer(request, jobId);
    // Alters only the id inside the reply; the result file keeps the real one in its name. An id
    // made of digits and hyphens alone looks the same in upper case.
    if (m_instrument.knobEnabled("fcjob.wrongid"))
        result.insert(QStringLiteral("jobId"), jobId.toUpper());
    if (m_instrument.knobEnabled("fcjob.wronguid") && result.contains(QStringLiteral("metadata"))) {
        QJsonObject meta = result.value(QStringLiteral("metadata")).toObject();
        meta.insert(QStringLiteral("deviceUid"),
                    meta.value(QStringLiteral("deviceUid")).toString().toLower());
        result.insert(QStringLiteral("metadata"), meta);
    }
    const QString workingPath = m_folder.filePath(QStringLiteral("working-%1.json").arg(jobId));
    const QString resultPath = m_folder.filePath(QStringLiteral("result-%1.json").arg(jobId));
    // Removed before the result is committed, so a requester that sees the result can reuse the id
    // without the old working file blocking the rename.
    QFile::remove(workingPath);
    QSaveFile file(resultPath);
    const QByteArray bytes = QJsonDocument(result).toJson(QJsonDocument::Compact);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
        file.commit();
    else
        file.cancelWriting();
}
