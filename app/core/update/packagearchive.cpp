/*
 * Lists a zip archive from its central directory and unpacks single entries on request. Opening
 * finds the end record near the end of the file, follows it to the directory and turns each header
 * into an entry with its name, sizes, checksum and offset. Reading takes such an entry, goes to
 * its local header to find where the data start, then copies or inflates them and checks length
 * and checksum. Both steps share one open file, so an entry is only meaningful while the archive
 * it came from is still the open one.
 */
#include "update/packagearchive.h"

#include <zlib.h>

namespace {

constexpr quint32 EndOfDirectorySignature = 0x06054b50;
constexpr quint32 DirectoryHeaderSignature = 0x02014b50;
constexpr quint32 LocalHeaderSignature = 0x04034b50;
constexpr int EndOfDirectorySize = 22;
constexpr int DirectoryHeaderSize = 46;
constexpr int LocalHeaderSize = 30;
constexpr int MaxCommentSize = 0xffff;
constexpr quint16 MethodStored = 0;
constexpr quint16 MethodDeflated = 8;
constexpr quint16 FlagEncrypted = 0x0001;
constexpr quint16 FlagUtf8Name = 0x0800;
constexpr quint8 HostUnix = 3;
constexpr quint32 UnixTypeMask = 0170000;
constexpr quint32 UnixTypeLink = 0120000;
constexpr int ReadChunk = 64 * 1024;

// Bytes go through uchar so that values from 0x80 up aren't sign-extended. The bytes 50 4b give
// 0x4b50. The caller must make sure that two bytes are there.
quint16 le16(const char *p)
{
    const auto *u = reinterpret_cast<const uchar *>(p);
    return quint16(u[0] | (u[1] << 8));
}

quint32 le32(const char *p)
{
    const auto *u = reinterpret_cast<const uchar *>(p);
    // Each byte is widened before its shift; a top byte of 0x80 or more shifted by 24 as an int
    // would reach the sign bit.
    return quint32(u[0]) | (quint32(u[1]) << 8) | (quint32(u[2]) << 16) | (quint32(u[3]) << 24);
}

} // namespace

bool PackageArchive::open(const QString &path)
{
    // Old entries go first, so a failed open leaves an empty list and not the previous archive's.
    m_entries.clear();
    m_file.close();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = m_file.size();
    if (size < EndOfDirectorySize)
        return false;

    // The end record sits in the last 22 bytes plus at most a 64 KiB comment.
    const qint64 tailSize = qMin<qint64>(size, EndOfDirectorySize + MaxCommentSize);
    if (!m_file.seek(size - tailSize))
        return false;
    const QByteArray tail = m_file.read(tailSize);
    if (tail.size() != tailSize)
        return false;
    int end = -1;
    // Searches backwards, so the match closest to the end of the file wins. The start index leaves
    // room for a full 22-byte record, which keeps the field reads below inside the tail.
    for (int i = tail.size() - EndOfDirectorySize; i >= 0; --i) {
        if (le32(tail.constData() + i) == EndOfDirectorySignature) {
            end = i;
            break;
        }
    }
    if (end < 0)
        return false;
    const char *record = tail.constData() + end;
    const quint16 disk = le16(record + 4);
    const quint16 directoryDisk = le16(record + 6);
    const quint16 count = le16(record + 10);
    const quint32 directorySize = le32(record + 12);
    const quint32 directoryOffset = le32(record + 16);
    // Multi-disk and Zip64 archives mark these fields; neither is a package we build.
    if (disk != 0 || directoryDisk != 0 || count == 0xffff || directorySize == 0xffffffffu ||
        directoryOffset == 0xffffffffu)
        return false;
    // Added in 64 bits: offset 0xfffffff0 plus size 0x20 would wrap to 0x10 in 32 bits and pass.
    if (quint64(directoryOffset) + directorySize > quint64(size))
        return false;
    if (!m_file.seek(directoryOffset))
        return false;
    const QByteArray directory = m_file.read(directorySize);
    if (directory.size() != int(directorySize))
        return false;

    // Collected locally and handed over only when all headers parse, so a damaged directory never
    // yields a partial list.
    QVector<Entry> entries;
    int at = 0;
    for (int i = 0; i < count; ++i) {
        if (at + DirectoryHeaderSize > directory.size())
            return false;
        const char *header = directory.constData() + at;
        if (le32(header) != DirectoryHeaderSignature)
            return false;
        Entry entry;
        const quint8 host = quint8(le16(header + 4) >> 8);
        entry.flags = le16(header + 8);
        entry.method = le16(header + 10);
        entry.crc32 = le32(header + 16);
        entry.compressedSize = le32(header + 20);
        entry.uncompressedSize = le32(header + 24);
        const int nameLength = le16(header + 28);
        const int extraLength = le16(header + 30);
        const int commentLength = le16(header + 32);
        const quint32 external = le32(header + 38);
        entry.localHeaderOffset = le32(header + 42);
        // The three variable parts follow the fixed header, and their lengths must be counted in
        // full to land on the next one. The check below also covers the name read after it.
        const int next = at + DirectoryHeaderSize + nameLength + extraLength + commentLength;
        if (next > directory.size())
            return false;
        const QByteArray name = directory.mid(at + DirectoryHeaderSize, nameLength);
        // With the length given, a NUL stays in the name (the QByteArray overloads stop at it), so the
        // loader's path rules see the whole name.
        entry.storedName = (entry.flags & FlagUtf8Name) ? QString::fromUtf8(name.constData(), name.size())
                                                        : QString::fromLatin1(name.constData(), name.size());
        entry.isDirectory = name.endsWith('/');
        // For Unix hosts the upper 16 bits hold the file mode: 0xA1FF0000 gives 0120777, whose
        // type bits are 0120000, a link. From other hosts these bits are not read as a mode.
        entry.isLink = host == HostUnix && ((external >> 16) & UnixTypeMask) == UnixTypeLink;
        entry.isExecutable = host == HostUnix && ((external >> 16) & 0111) != 0;
        if (!entry.isDirectory)
            entries.append(entry);
        at = next;
    }
    m_entries = entries;
    return true;
}

// data must not be null. It is cleared at once and filled only after all checks pass, so a failure
// leaves it empty.
bool PackageArchive::read(const Entry &entry, qint64 maxBytes, QByteArray *data)
{
    data->clear();
    if ((entry.flags & FlagEncrypted) || qint64(entry.uncompressedSize) > maxBytes)
        return false;
    if (!m_file.seek(qint64(entry.localHeaderOffset)))
        return false;
    const QByteArray local = m_file.read(LocalHeaderSize);
    if (local.size() != LocalHeaderSize || le32(local.constData()) != LocalHeaderSignature)
        return false;
    // Name and extra lengths come from the local header, because its extra field may differ in
    // length from the one in the central directory.
    const qint64 dataStart = qint64(entry.localHeaderOffset) + LocalHeaderSize +
                             le16(local.constData() + 26) + le16(local.constData() + 28);
    if (dataStart + qint64(entry.compressedSize) > m_file.size() || !m_file.seek(dataStart))
        return false;

    // The declared size bounds the output: an entry that inflates to more is damaged or hostile.
    const qint64 limit = qint64(entry.uncompressedSize);
    QByteArray out;
    out.reserve(int(limit));
    if (entry.method == MethodStored) {
        if (entry.compressedSize != entry.uncompressedSize)
            return false;
        out = m_file.read(limit);
        if (out.size() != limit)
            return false;
    } else if (entry.method == MethodDeflated) {
        z_stream stream{};
        // Negative window bits select raw deflate, since zip data carry no zlib header or trailer.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            return false;
        qint64 remaining = qint64(entry.compressedSize);
        // Lives outside the loop because next_in points into it, and one chunk can take several
        // inflate calls to use up.
        QByteArray chunk;
        char buffer[ReadChunk];
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            // Input is fed whenever zlib has used up what it had, also when the last output buffer
            // came back full: an output and an input chunk can end on the same byte.
            if (stream.avail_in == 0 && remaining > 0) {
                chunk = m_file.read(qMin<qint64>(remaining, ReadChunk));
                if (chunk.isEmpty())
                    break;
                remaining -= chunk.size();
                stream.next_in = reinterpret_cast<Bytef *>(chunk.data());
                stream.avail_in = uInt(chunk.size());
            }
            stream.next_out = reinterpret_cast<Bytef *>(buffer);
            stream.avail_out = sizeof buffer;
            status = inflate(&stream, Z_NO_FLUSH);
            // Z_BUF_ERROR here means no input is left before the stream ends: a truncated entry.
            if (status != Z_OK && status != Z_STREAM_END)
                break;
            const int produced = int(sizeof buffer - stream.avail_out);
            // With a limit of 100000 and 65536 bytes already out, a further 34464 fit. Checking
            // before the append keeps out within the limit, and the error status makes the check
            // after the loop fail.
            if (out.size() + produced > limit) {
                status = Z_DATA_ERROR;
                break;
            }
            out.append(buffer, produced);
        }
        // Each way out of the loop passes here, so zlib's state is freed on errors too.
        inflateEnd(&stream);
        if (status != Z_STREAM_END || out.size() != limit)
            return false;
    } else {
        return false;
    }
    // The inner call supplies the starting value. The checksum covers the unpacked bytes, for
    // stored and deflated entries alike.
    const uLong crc =
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(out.constData()), uInt(out.size()));
    if (quint32(crc) != entry.crc32)
        return false;
    *data = out;
    return true;
}
