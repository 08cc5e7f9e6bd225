#ifndef LUMETRA_UPDATE_PACKAGEARCHIVE_H
#define LUMETRA_UPDATE_PACKAGEARCHIVE_H

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>

// A read-only view of a zip archive that shows what the archive really says: the entry names as
// stored (backslashes, "./" and ".." included), in archive order, the sizes they declare and
// whether an entry is a symbolic link, all from the central directory and before a single byte
// is inflated. Reading an entry inflates it under a byte limit, so a lying or oversized entry
// costs no more memory than the limit. Zip64 and encrypted archives are not read.
class PackageArchive
{
public:
    struct Entry
    {
        QString storedName;
        quint64 compressedSize = 0;
        quint64 uncompressedSize = 0;
        quint64 localHeaderOffset = 0;
        quint32 crc32 = 0;
        quint16 method = 0;
        quint16 flags = 0;
        bool isDirectory = false;
        bool isLink = false;
        bool isExecutable = false; // a Unix mode with an execute bit
    };

    // False when the file is not a zip archive this reader understands.
    bool open(const QString &path);
    // File entries only (folders are left out), in the order of the central directory.
    const QVector<Entry> &entries() const { return m_entries; }
    // The inflated bytes of one entry; false when its data are damaged, use an unknown method,
    // or would exceed maxBytes.
    bool read(const Entry &entry, qint64 maxBytes, QByteArray *data);

private:
    QFile m_file;
    QVector<Entry> m_entries;
};

#endif
