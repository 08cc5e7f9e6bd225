#ifndef LUMETRA_UPDATE_UPDATEPACKAGELOADER_H
#define LUMETRA_UPDATE_UPDATEPACKAGELOADER_H

#include "update/releasevariant.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>

// What one update package (or the installation's built-in firmware) holds once it has been
// checked. Only a valid record's files may be staged.
struct UpdatePackageInfo
{
    bool valid = false;
    QString errorMessage;
    QString packagePath;
    QString rootDirectory;
    QString packageVersion;
    QString variant;
    QString language;
    QString guiVersion;
    QString serverVersion;
    QString firmwareVersion;
    QString guiFile;
    QString maintenanceFile;
    QString serverFile;
    QString firmwareFile;
    QString firmwareMagic;
    QString releaseNotes;
    bool hasGui = false;
    bool hasServer = false;
    bool hasFirmware = false;
    QByteArray firmwarePayload;
    // Manifest-verified paths below the root folder with their bytes, plus the manifest itself.
    QMap<QString, QByteArray> files;
    // Paths of files that the archive marks executable; staging gives them back that mode.
    QSet<QString> executableFiles;
};

namespace UpdatePackageLoader {

// Caps checked from the archive's own directory before anything is inflated or held in memory.
struct Limits
{
    qint64 maxPackageBytes = qint64(512) * 1024 * 1024;
    qint64 maxEntryBytes = qint64(256) * 1024 * 1024;
    qint64 maxTotalBytes = qint64(512) * 1024 * 1024;
};

constexpr qint64 MinFirmwareBytes = 24;
constexpr qint64 MaxFirmwareBytes = 67108864;
constexpr qint64 FirmwareBlockBytes = 256;

UpdatePackageInfo loadPackage(const QString &packagePath, const QString &connectedHardwareId,
                              const Limits &limits = Limits());
UpdatePackageInfo loadBuiltInFirmware(const QString &metadataPath, const QString &connectedHardwareId);

QString firmwareMagicForHardware(const QString &hardwareId);
bool isUnsafePackagePath(const QString &path);
QString normalizePackagePath(const QString &path);
bool isValidFirmwarePayloadSize(qint64 size);
// The version text of an image's header (20 bytes after the magic, NUL-padded): printable ASCII
// without line ends, commas or semicolons.
bool isValidFirmwareVersionText(const QByteArray &payload);
bool checkPackageIdentity(int schemaVersion, bool hasGui, const QString &variant, const QString &language,
                          const QString &architecture, const ReleaseVariant &installed,
                          const QString &installedArchitecture, QString *message = nullptr);
QString installedArchitecture();
// The "Platform" a package must name to be installed here.
QString installedPlatform();

// The digest lines of a files.sha256 manifest: normalised path -> lower-case digest. False (with
// the loader's message) on an entry that is malformed or has an unsafe path.
bool parseManifest(const QByteArray &manifest, QMap<QString, QByteArray> *digests, QString *error = nullptr);
QByteArray sha256Hex(const QByteArray &data);

} // namespace UpdatePackageLoader

#endif
