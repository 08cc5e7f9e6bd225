// Fuzzes the update package loader. The first input byte picks the form of the rest:
//   0      the rest is a zip archive as it is;
//   1, 2   the rest is a list of edits applied to a complete, valid package (entry data, names,
//          flags, extra and repeated entries, version.json); with 2 the manifest is made again
//          over the edited files, so the checks behind the digests see the edits;
//   3      the rest is a manifest and a version.json (split at the first 0xff) of a package.
// A package the loader accepts must keep what staging and Updrell rely on; anything else aborts.
#include "update/packagearchive.h"
#include "update/updatepackageloader.h"
#include "updatepackagebuilder.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

using namespace TestPackages;

namespace {

const QString Root = QStringLiteral("Lumetra-9.9.9");
const QString ManifestPath = QStringLiteral("manifest/files.sha256");

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Reads little records from the input: an operation, an index and a length-prefixed blob.
class Reader
{
public:
    Reader(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_at >= m_size; }
    uint8_t byte() { return atEnd() ? 0 : m_data[m_at++]; }
    QByteArray blob()
    {
        const size_t length = size_t(byte()) | (size_t(byte()) << 8);
        const size_t take = std::min(length, m_size - std::min(m_at, m_size));
        const QByteArray out(reinterpret_cast<const char *>(m_data + m_at), int(take));
        m_at += take;
        return out;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

Entries editedPackage(Reader &reader, bool remakeManifest)
{
    QMap<QString, QByteArray> files = completePackageFiles();
    Entries entries;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        entries.append(Entry{Root + QLatin1Char('/') + it.key(), it.value(), false,
                             it.key().startsWith(QLatin1String("bin/")) ||
                                 it.key().startsWith(QLatin1String("server/T"))});
    for (int edits = 0; edits < 16 && !reader.atEnd(); ++edits) {
        const uint8_t op = reader.byte() % 6;
        const int index = reader.byte() % entries.size();
        const QByteArray blob = reader.blob();
        switch (op) {
        case 0:
            entries[index].data = blob;
            break;
        case 1:
            entries[index].name = QString::fromUtf8(blob.constData(), blob.size());
            break;
        case 2: {
            const int split = blob.indexOf('\xff');
            entries.append(Entry{QString::fromUtf8(blob.constData(), split < 0 ? blob.size() : split),
                                 split < 0 ? QByteArray() : blob.mid(split + 1)});
            break;
        }
        case 3:
            for (Entry &entry : entries)
                if (entry.name == Root + QStringLiteral("/version.json"))
                    entry.data = blob;
            break;
        case 4:
            entries[index].link = !blob.isEmpty() && (blob.at(0) & 1);
            entries[index].executable = !blob.isEmpty() && (blob.at(0) & 2);
            break;
        default:
            entries.insert(index, entries.at(index));
            break;
        }
    }
    QByteArray manifest;
    const QString prefix = Root + QLatin1Char('/');
    for (const Entry &entry : qAsConst(entries)) {
        if (remakeManifest && entry.name.startsWith(prefix))
            manifest += sha256Hex(entry.data) + "  " + entry.name.mid(prefix.size()).toUtf8() + "\n";
    }
    if (!remakeManifest)
        manifest = manifestFor(files);
    entries.append(Entry{prefix + ManifestPath, manifest});
    return entries;
}

Entries manifestAndVersion(const QByteArray &rest)
{
    const int split = rest.indexOf('\xff');
    QMap<QString, QByteArray> files = completePackageFiles();
    if (split >= 0)
        files[QStringLiteral("version.json")] = rest.mid(split + 1);
    Entries entries = packageEntries(files, Root);
    entries.last().data = split < 0 ? rest : rest.left(split);
    return entries;
}

// What a valid record promises the stages after it.
void checkAccepted(const UpdatePackageInfo &info)
{
    QMap<QString, QByteArray> digests;
    check(UpdatePackageLoader::parseManifest(info.files.value(ManifestPath), &digests));
    QSet<QString> folded;
    for (auto it = info.files.cbegin(); it != info.files.cend(); ++it) {
        check(!UpdatePackageLoader::isUnsafePackagePath(it.key()));
        check(!it.key().contains(QChar(0)));
        check(!folded.contains(it.key().toCaseFolded()));
        folded.insert(it.key().toCaseFolded());
        if (it.key() != ManifestPath)
            check(digests.value(it.key()) == UpdatePackageLoader::sha256Hex(it.value()));
    }
    check(info.files.contains(QStringLiteral("version.json")) &&
          info.files.contains(QStringLiteral("releasenote.txt")));
    if (info.hasFirmware) {
        check(UpdatePackageLoader::isValidFirmwarePayloadSize(info.firmwarePayload.size()));
        check(UpdatePackageLoader::isValidFirmwareVersionText(info.firmwarePayload));
        check(info.files.value(info.firmwareFile) == info.firmwarePayload);
    }
    if (info.hasGui) {
        check(info.files.contains(info.guiFile) && info.files.contains(info.maintenanceFile));
        check(info.files.contains(QStringLiteral(".vna-install-root")));
    }
    if (info.hasServer)
        check(info.files.contains(info.serverFile));
    check(info.errorMessage.isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir folder;
    static const QString path = QDir(folder.path()).filePath(QStringLiteral("package.zip"));
    if (size == 0 || !folder.isValid())
        return 0;
    const uint8_t mode = data[0] % 4;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), int(size - 1));
    Reader reader(data + 1, size - 1);

    if (mode == 0) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(rest) != rest.size())
            return 0;
        file.close();
    } else if (!writeZip(path, mode == 3 ? manifestAndVersion(rest) : editedPackage(reader, mode == 2))) {
        return 0;
    }
    // The smaller caps keep each run fast; they are checked the same way.
    UpdatePackageLoader::Limits limits;
    limits.maxEntryBytes = 8 * 1024 * 1024;
    limits.maxTotalBytes = 16 * 1024 * 1024;
    const QString hardware = (data[0] & 0x80) ? QStringLiteral("CRV0.2") : QString();
    const UpdatePackageInfo info = UpdatePackageLoader::loadPackage(path, hardware, limits);
    if (info.valid)
        checkAccepted(info);
    else
        check(!info.errorMessage.isEmpty());

    // The manifest parser alone, on the raw bytes.
    QMap<QString, QByteArray> digests;
    if (UpdatePackageLoader::parseManifest(rest, &digests)) {
        for (auto it = digests.cbegin(); it != digests.cend(); ++it)
            check(!UpdatePackageLoader::isUnsafePackagePath(it.key()));
    }
    return 0;
}
