#ifndef LUMETRA_TESTS_UPDATEPACKAGEBUILDER_H
#define LUMETRA_TESTS_UPDATEPACKAGEBUILDER_H

// Update packages built byte by byte, so a test can plant exactly the entry it needs (a link,
// a name with "..", a second top-level folder) where a zip tool would refuse or rewrite it.

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVector>

namespace TestPackages {

struct Entry
{
    QString name; // as stored in the archive
    QByteArray data;
    bool link = false;
    bool executable = false;
    // A raw deflate stream of data: the entry is then written deflated with exactly these bytes.
    QByteArray deflated{};
    // Extra fields of the local header and of the central directory, as other zip tools write them.
    QByteArray localExtra{};
    QByteArray centralExtra{};
};
using Entries = QVector<Entry>;

// A stored (uncompressed) zip of the entries, in order. False when the file cannot be written.
bool writeZip(const QString &path, const Entries &entries);

QByteArray sha256Hex(const QByteArray &data);
// One "digest  path" line per file, in key order.
QByteArray manifestFor(const QMap<QString, QByteArray> &files);
// magic, the version NUL-padded to 20 bytes, then a pattern up to size.
QByteArray firmwareImage(const QByteArray &magic, const QByteArray &version, int size);

// Files of a complete schema 2 package below its root folder: GUI (bin/Lumetra, bin/Updrell,
// the installation marker), Server (server/Tessorad with its metadata) and Firmware
// (firmware/fw.bin, magic KWB5, 4096 bytes), version.json and release notes. No manifest.
QMap<QString, QByteArray> completePackageFiles();
QByteArray versionJson(const QByteArray &components, int schema = 2);

// The files under root, then manifest/files.sha256 over all of them.
Entries packageEntries(const QMap<QString, QByteArray> &files,
                       const QString &root = QStringLiteral("Lumetra-9.9.9"));

} // namespace TestPackages

Q_DECLARE_METATYPE(TestPackages::Entries)

#endif
