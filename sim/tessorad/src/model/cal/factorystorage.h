#ifndef TESSORAD_MODEL_CAL_FACTORYSTORAGE_H
#define TESSORAD_MODEL_CAL_FACTORYSTORAGE_H

#include <QByteArray>
#include <QObject>
#include <QString>

class Instrument;

// The analyser's factory calibration storage: one stored package and at most one write in
// progress. Writes arrive in order, each chunk with its CRC-32; the commit checks the whole image
// before it replaces the stored package, so a broken transfer never overwrites a good one.
class FactoryStorage : public QObject
{
    Q_OBJECT
public:
    static constexpr quint64 MaxStoredLength = 16777216;
    static constexpr quint32 MaxChunkLength = 48000;

    struct Package
    {
        bool present = false;
        QString uid;
        quint64 originalLength = 0;
        quint64 storedLength = 0;
        quint32 crc = 0;
        QByteArray image;
    };

    static FactoryStorage &of(Instrument &instrument);
    explicit FactoryStorage(Instrument &instrument);

    const Package &stored() const { return m_stored; }
    bool writing() const { return m_writing; }

    // Each returns the status word, "OK" on success. A write begun for a `writer` (its client's
    // session) is dropped when that writer goes before its commit.
    QByteArray begin(const QString &uid, const QByteArray &compression, quint64 originalLength,
                     quint64 storedLength, quint32 crc, QObject *writer = nullptr);
    QByteArray chunk(quint64 offset, quint32 crc, const QByteArray &base64, quint64 *nextOffset);
    QByteArray commit(quint32 crc);
    QByteArray abort();
    QByteArray read(quint64 offset, quint64 length, QByteArray *payload) const;
    // A whole package at once, as the job service hands it over; the same checks as a chunked
    // write and its commit.
    QByteArray store(const QString &uid, quint64 originalLength, quint32 crc, const QByteArray &image);

    static quint32 crc32(const QByteArray &bytes);
    static QByteArray hex8(quint32 value);
    static bool parseHex8(const QByteArray &text, quint32 *value);

signals:
    void storedChanged();

private:
    Instrument &m_instrument;
    Package m_stored;
    void watchWriter(QObject *writer);

    Package m_pending;
    bool m_writing = false;
    QMetaObject::Connection m_writerGone;
};

#endif
