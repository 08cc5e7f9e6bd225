/*
 * Builds update packages in memory and writes them as zip files. completePackageFiles() supplies a
 * path-to-content map, packageEntries() turns such a map into archive entries with a checksum
 * manifest at the end, and writeZip() lays out local headers, central directory and end record by
 * hand. Tests can change the map or the entries between these steps; a map changed after
 * packageEntries() no longer matches its manifest.
 */
#include "updatepackagebuilder.h"

#include <QCryptographicHash>
#include <QFile>

namespace TestPackages {

namespace {

quint32 crc32Of(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char c : data) {
        crc ^= quint8(c);
        // Bitwise reflected CRC-32, as zip requires. The bracket 0u - (crc & 1u) is all ones when
        // the low bit is set and 0 otherwise, so the polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Low byte first, as zip fields are: put32 of 0x04034b50 writes 50 4b 03 04, which is "PK" and two
// marker bytes.
void put16(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xff)).append(char(v >> 8));
}

void put32(QByteArray &out, quint32 v)
{
    put16(out, quint16(v & 0xffff));
    put16(out, quint16(v >> 16));
}

} // namespace

bool writeZip(const QString &path, const Entries &entries)
{
    QByteArray body;
    QByteArray directory;
    for (const Entry &entry : entries) {
        const QByteArray name = entry.name.toUtf8();
        const quint32 crc = crc32Of(entry.data);
        // Taken before the local header is appended, as the central directory must point at that
        // header's first byte.
        const quint32 offset = quint32(body.size());
        const bool deflate = !entry.deflated.isEmpty();
        // The CRC and the uncompressed size always describe data, even when the deflated bytes are
        // what gets written.
        const QByteArray &stored = deflate ? entry.deflated : entry.data;
        put32(body, 0x04034b50);
        put16(body, 20);
        // Flag for UTF-8 names. The time and date fields below are constants, so equal entries
        // give equal archives.
        put16(body, 0x0800);
        put16(body, deflate ? 8 : 0);
        put16(body, 0);
        put16(body, 0x5421);
        put32(body, crc);
        put32(body, quint32(stored.size()));
        put32(body, quint32(entry.data.size()));
        put16(body, quint16(name.size()));
        put16(body, quint16(entry.localExtra.size()));
        body.append(name).append(entry.localExtra).append(stored);

        // Unix file type and permissions, stored in the upper 16 bits of the external attributes.
        // link wins over executable, and a link's data is its target path.
        const quint32 mode = entry.link ? 0120777 : (entry.executable ? 0100755 : 0100644);
        put32(directory, 0x02014b50);
        put16(directory, quint16((3 << 8) | 20)); // made on Unix
        put16(directory, 20);
        put16(directory, 0x0800);
        put16(directory, deflate ? 8 : 0);
        put16(directory, 0);
        put16(directory, 0x5421);
        put32(directory, crc);
        put32(directory, quint32(stored.size()));
        put32(directory, quint32(entry.data.size()));
        put16(directory, quint16(name.size()));
        put16(directory, quint16(entry.centralExtra.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, mode << 16);
        put32(directory, offset);
        directory.append(name).append(entry.centralExtra);
    }
    QByteArray end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    // The entry count is a 16-bit field and sizes are 32-bit; no ZIP64 records are written for
    // larger archives.
    put16(end, quint16(entries.size()));
    put16(end, quint16(entries.size()));
    put32(end, quint32(directory.size()));
    put32(end, quint32(body.size()));
    put16(end, 0);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray all = body + directory + end;
    return file.write(all) == all.size();
}

QByteArray sha256Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

QByteArray manifestFor(const QMap<QString, QByteArray> &files)
{
    QByteArray manifest;
    // QMap iterates in key order, so the manifest does not depend on insertion order.
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        manifest += sha256Hex(it.value()) + "  " + it.key().toUtf8() + "\n";
    return manifest;
}

QByteArray firmwareImage(const QByteArray &magic, const QByteArray &version, int size)
{
    // "KWB5" and "2.4.0" give 4 + 5 bytes and 15 NULs, a 24-byte header. Longer versions are cut
    // to 20 bytes.
    QByteArray image = magic.left(4) + version.left(20).leftJustified(20, '\0');
    image = image.left(qMin(image.size(), size));
    // Each byte depends on its index alone: at 24 it is (24 * 37 + 11) & 0xff = 131.
    while (image.size() < size)
        image.append(char((image.size() * 37 + 11) & 0xff));
    return image;
}

QByteArray versionJson(const QByteArray &components, int schema)
{
    // components is spliced in verbatim, so it must be a JSON member without a leading comma.
    return "{\"SchemaVersion\": " + QByteArray::number(schema) +
           ", \"Product\": \"Lumetra\", \"Platform\": \"linux-x64\", \"Architecture\": \"x86_64\","
           " \"Package\": \"standard\", \"Language\": \"cn\", \"Version\": \"9.9.9\"" +
           (components.isEmpty() ? QByteArray() : ", " + components) + "}";
}

QMap<QString, QByteArray> completePackageFiles()
{
    QMap<QString, QByteArray> files;
    files.insert(QStringLiteral("version.json"),
                 versionJson("\"Components\": {"
                             "\"GUI\": {\"Version\": \"9.9.9\", \"File\": \"bin/Lumetra\", "
                             "\"MaintenanceFile\": \"bin/Updrell\"},"
                             "\"Server\": {\"Version\": \"Tessorad 9.9\", \"File\": \"server/Tessorad\"},"
                             "\"Firmware\": {\"Version\": \"2.4.0\", \"File\": \"firmware/fw.bin\"}}"));
    files.insert(QStringLiteral("releasenote.txt"), "Faster sweeps.\n");
    files.insert(QStringLiteral(".vna-install-root"), QByteArray());
    files.insert(QStringLiteral("bin/Lumetra"), "#!/bin/sh\necho new lumetra\n");
    files.insert(QStringLiteral("bin/Updrell"), "#!/bin/sh\necho new updrell\n");
    files.insert(QStringLiteral("server/Tessorad"), "#!/bin/sh\necho new server\n");
    files.insert(QStringLiteral("server/version.json"),
                 "{\"SchemaVersion\": 1, \"Server\": \"Tessorad 9.9\", \"ServerFile\": \"Tessorad\"}");
    // The version here repeats the one version.json declares for the firmware; change both
    // together.
    files.insert(QStringLiteral("firmware/fw.bin"), firmwareImage("KWB5", "2.4.0", 4096));
    return files;
}

Entries packageEntries(const QMap<QString, QByteArray> &files, const QString &root)
{
    Entries entries;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        Entry entry;
        entry.name = root + QLatin1Char('/') + it.key();
        entry.data = it.value();
        entry.executable =
            it.key().startsWith(QLatin1String("bin/")) || it.key() == QLatin1String("server/Tessorad");
        entries.append(entry);
    }
    Entry manifest;
    manifest.name = root + QStringLiteral("/manifest/files.sha256");
    // Paths in the manifest lack the root prefix, and the manifest does not list itself.
    manifest.data = manifestFor(files);
    entries.append(manifest);
    return entries;
}

} // namespace TestPackages
