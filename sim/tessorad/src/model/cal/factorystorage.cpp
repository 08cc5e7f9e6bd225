/*
 * Keeps one calibration package in memory and takes a replacement either in chunks or as one whole
 * image. The chunked path runs begin, chunk and commit in that order: bytes gather in m_pending
 * and reach m_stored only once length and CRC agree. store() writes m_stored directly and is
 * refused while a chunked write is open. Both paths emit storedChanged after the swap. read()
 * looks only at m_stored, so readers keep getting the previous package while a write is running.
 */
#include "model/cal/factorystorage.h"

#include "instrument/instrument.h"

#include <zlib.h>

FactoryStorage &FactoryStorage::of(Instrument &instrument)
{
    // The storage is a direct QObject child of its instrument, so later calls find the same object
    // and it is destroyed with the instrument.
    auto *storage = instrument.findChild<FactoryStorage *>(QString(), Qt::FindDirectChildrenOnly);
    if (!storage)
        storage = new FactoryStorage(instrument);
    return *storage;
}

FactoryStorage::FactoryStorage(Instrument &instrument) : QObject(&instrument), m_instrument(instrument) {}

quint32 FactoryStorage::crc32(const QByteArray &bytes)
{
    return quint32(::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(bytes.constData()),
                           uInt(bytes.size())));
}

QByteArray FactoryStorage::hex8(quint32 value)
{
    return QByteArray::number(value, 16).toUpper().rightJustified(8, '0');
}

bool FactoryStorage::parseHex8(const QByteArray &text, quint32 *value)
{
    if (text.size() != 8)
        return false;
    // Only the form that hex8 writes is accepted, so "00FF12AB" passes and "00ff12ab" does not. On
    // refusal *value is left untouched.
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    *value = text.toUInt(nullptr, 16);
    return true;
}

QByteArray FactoryStorage::begin(const QString &uid, const QByteArray &compression, quint64 originalLength,
                                 quint64 storedLength, quint32 crc, QObject *writer)
{
    const QString trimmed = uid.trimmed();
    // The limit counts UTF-8 bytes after trimming, not characters: 32 two-byte letters make 64
    // bytes and are refused.
    if (trimmed.isEmpty() || trimmed.toUtf8().size() > 63 || trimmed.contains(QLatin1Char(',')))
        return "INVALID_UID";
    if (compression != "QT_ZLIB_V1" || originalLength < 1 || originalLength > MaxStoredLength ||
        storedLength < 1)
        return "INVALID_METADATA";
    if (storedLength > MaxStoredLength)
        return "NO_SPACE";
    // A begin during an open write drops the chunks received so far and starts again; a begin
    // refused above leaves the open write as it was.
    m_pending = Package();
    m_pending.present = true;
    m_pending.uid = trimmed;
    m_pending.originalLength = originalLength;
    m_pending.storedLength = storedLength;
    m_pending.crc = crc;
    m_pending.image.reserve(int(storedLength));
    m_writing = true;
    watchWriter(writer);
    return "OK";
}

// A writer killed between BEGin and COMMit would otherwise leave the storage busy until a restart.
void FactoryStorage::watchWriter(QObject *writer)
{
    // The old connection has to go first, or the end of an earlier writer would abort the transfer
    // of the current one.
    QObject::disconnect(m_writerGone);
    m_writerGone = QMetaObject::Connection();
    if (writer)
        m_writerGone = connect(writer, &QObject::destroyed, this, [this] { abort(); });
}

QByteArray FactoryStorage::chunk(quint64 offset, quint32 crc, const QByteArray &base64, quint64 *nextOffset)
{
    if (!m_writing)
        return "WRITE_FAILED";
    // Chunks must follow each other without gap or repeat: after a first chunk of 48000 bytes only
    // offset 48000 is accepted.
    if (offset != quint64(m_pending.image.size()))
        return "INVALID_OFFSET";
    // Encoding the decoded bytes again must give the same text, so "aGk=" passes while "aGk"
    // without its padding does not.
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > int(MaxChunkLength) ||
        decoded.decoded.toBase64() != base64)
        return "INVALID_METADATA";
    if (offset + quint64(decoded.decoded.size()) > m_pending.storedLength)
        return "NO_SPACE";
    if (crc32(decoded.decoded) != crc)
        return "CRC_MISMATCH";
    m_pending.image.append(decoded.decoded);
    *nextOffset = quint64(m_pending.image.size());
    return "OK";
}

QByteArray FactoryStorage::commit(quint32 crc)
{
    if (!m_writing)
        return "COMMIT_FAILED";
    if (quint64(m_pending.image.size()) != m_pending.storedLength)
        return "COMMIT_FAILED";
    // The CRC must match both the one announced at begin and the received image. A refused commit
    // leaves the write open, so it still has to be committed or aborted.
    if (crc != m_pending.crc || crc32(m_pending.image) != m_pending.crc)
        return "CRC_MISMATCH";
    m_stored = m_pending;
    m_pending = Package();
    m_writing = false;
    watchWriter(nullptr);
    emit storedChanged();
    return "OK";
}

QByteArray FactoryStorage::store(const QString &uid, quint64 originalLength, quint32 crc,
                                 const QByteArray &image)
{
    if (m_writing)
        return "BUSY";
    const QString trimmed = uid.trimmed();
    if (trimmed.isEmpty() || trimmed.toUtf8().size() > 63 || trimmed.contains(QLatin1Char(',')))
        return "INVALID_UID";
    if (originalLength < 1 || originalLength > MaxStoredLength || image.isEmpty())
        return "INVALID_METADATA";
    if (quint64(image.size()) > MaxStoredLength)
        return "NO_SPACE";
    if (crc32(image) != crc)
        return "CRC_MISMATCH";
    Package p;
    p.present = true;
    p.uid = trimmed;
    p.originalLength = originalLength;
    p.storedLength = quint64(image.size());
    p.crc = crc;
    p.image = image;
    m_stored = p;
    emit storedChanged();
    return "OK";
}

QByteArray FactoryStorage::abort()
{
    watchWriter(nullptr);
    m_pending = Package();
    m_writing = false;
    return "OK";
}

QByteArray FactoryStorage::read(quint64 offset, quint64 length, QByteArray *payload) const
{
    if (!m_stored.present)
        return "NOT_FOUND";
    // The end is checked by subtraction because offset + length could wrap around; the test before
    // it keeps the difference from going below zero. With 100 bytes stored, offset 90 allows
    // length 10 but not 11.
    if (length < 1 || length > MaxChunkLength || offset > m_stored.storedLength ||
        length > m_stored.storedLength - offset)
        return "INVALID_OFFSET";
    *payload = m_stored.image.mid(int(offset), int(length));
    return "OK";
}
