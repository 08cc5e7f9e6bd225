/*
 * Writes zip archives through KZip and patches the declared size of an entry directly in the
 * header bytes. The overload for files loads the archive, passes it to the one for byte arrays and
 * writes it back only if exactly one entry was patched.
 */
#include "ziptestsupport.h"

#include <KZip>
#include <QFile>

namespace {

quint32 le32At(const QByteArray &bytes, int at)
{
    // Each byte goes through quint8 first, as a negative char would otherwise set the higher bits.
    // The bytes 2E 01 00 00 give 46 + 256 = 302.
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 |
           quint32(quint8(bytes[at + 2])) << 16 | quint32(quint8(bytes[at + 3])) << 24;
}

void putLe32(QByteArray *bytes, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        (*bytes)[at + i] = char((v >> (8 * i)) & 0xff);
}

} // namespace

namespace ZipTest {

bool writeZip(const QString &path, const QList<QPair<QString, QByteArray>> &entries)
{
    KZip zip(path);
    if (!zip.open(QIODevice::WriteOnly))
        return false;
    bool ok = true;
    for (const auto &entry : entries)
        ok = ok && zip.writeFile(entry.first, entry.second);
    // close comes first, so the archive is closed even when an entry failed.
    return zip.close() && ok;
}

int understateEntrySize(QByteArray *zip, const QByteArray &name, quint32 declaredBytes)
{
    int patched = 0;
    // A central header has 46 fixed bytes before the name, so one cut short at the end is not
    // read.
    for (int at = zip->indexOf("PK\x01\x02"); at >= 0 && at + 46 <= zip->size();
         at = zip->indexOf("PK\x01\x02", at + 4)) {
        const int nameLength = quint8(zip->at(at + 28)) | (quint8(zip->at(at + 29)) << 8);
        if (zip->mid(at + 46, nameLength) != name)
            continue;
        putLe32(zip, at + 24, declaredBytes);
        const int local = int(le32At(*zip, at + 42));
        if (local + 30 > zip->size() || zip->mid(local, 4) != "PK\x03\x04")
            continue;
        putLe32(zip, local + 22, declaredBytes);
        ++patched;
    }
    return patched;
}

bool understateEntrySize(const QString &path, const QByteArray &name, quint32 declaredBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    if (understateEntrySize(&bytes, name, declaredBytes) != 1)
        return false;
    // Patching keeps the length, so writing from the start leaves no old tail.
    return file.seek(0) && file.write(bytes) == bytes.size();
}

} // namespace ZipTest
