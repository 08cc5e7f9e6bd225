/*
 * Turns an update ZIP, or a loose firmware image named by a metadata file, into an
 * UpdatePackageInfo that is marked valid once its checks have passed. loadPackage() runs a chain
 * of steps over one shared PackageContents: entries are indexed, measured and read, the bytes are
 * matched against files.sha256, and then version.json is parsed and its components are looked up
 * in the verified set. A step returns an empty string to go on or a message that ends the chain,
 * and later steps rely on what earlier ones filled in. loadBuiltInFirmware() has no archive or
 * manifest, but shares the size, version text and hardware rules.
 */
#include "update/updatepackageloader.h"

#include "update/packagearchive.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <cmath>

namespace UpdatePackageLoader {

namespace {

// These are free functions without a QObject class to supply a translation context, so the context
// is named here and messages are looked up under it.
QString tr(const char *text)
{
    return QCoreApplication::translate("UpdatePackageLoader", text);
}

// Paths below the root folder. inArchive() compares them with exact case, so a package that holds
// Version.json counts as having no version.json. The same name also serves for the metadata next
// to the server executable.
const QString VersionFile = QStringLiteral("version.json");
const QString ReleaseNotesFile = QStringLiteral("releasenote.txt");
const QString ManifestFile = QStringLiteral("manifest/files.sha256");
const QString InstallMarker = QStringLiteral(".vna-install-root");

// Takes the record by value and keeps what was filled in so far, so a caller may still see the
// path, versions or magic of a refused package. Only the valid flag tells whether they may be
// used.
UpdatePackageInfo fail(UpdatePackageInfo info, const QString &message)
{
    info.valid = false;
    info.errorMessage = message;
    return info;
}

// A value of another type reads as empty, exactly like a missing key: a Version written as the
// number 2 is reported as missing, not converted to text.
QString textValue(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString().trimmed() : QString();
}

// A member that is an object with at least one member; anything else counts as absent.
QJsonObject componentObject(const QJsonObject &components, const QString &key)
{
    const QJsonValue value = components.value(key);
    return value.isObject() ? value.toObject() : QJsonObject();
}

// An integral JSON number; strings, fractions and other types give 0 (unsupported).
int integerValue(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    // 2.0 gives 2, while 2.5 differs from its floor of 2 and gives 0. The range test is written as
    // a negation so that NaN, which fails both comparisons, is refused as well.
    const double number = value.toDouble();
    // The range comes first: converting a number such as 1e300 to an integer is undefined.
    if (!(number >= -1e9 && number <= 1e9) || number != std::floor(number))
        return 0;
    return int(number);
}

// Ignores case, so Bin/Lumetra passes for bin/. That settles only the folder; checkDeclaredFile()
// afterwards needs the exact spelling used in the archive.
bool startsWithFolder(const QString &path, const QString &folder)
{
    return path.startsWith(folder, Qt::CaseInsensitive);
}

// Working state of one loadPackage() call. indexEntries() fills the archive paths, readEntries()
// the bytes and executable marks, and verifyManifest() the two verified collections. Archive paths
// still include the root folder, whereas the other members are relative to it, so inArchive() has
// to put the root back before it looks.
struct PackageContents
{
    QSet<QString> archivePaths;     // normalised, exact case
    QMap<QString, QByteArray> data; // normalised path below the root folder -> bytes
    QSet<QString> executable;       // paths below the root folder
    QSet<QString> verifiedFolded;   // case-folded manifest paths that verified
    QStringList verifiedPaths;      // as written in the manifest, in manifest order
};

bool inArchive(const PackageContents &contents, const QString &root, const QString &relative)
{
    return contents.archivePaths.contains(root + QLatin1Char('/') + relative);
}

// Empty when the declared file is present and verified; otherwise the message of the check.
QString checkDeclaredFile(const PackageContents &contents, const QString &root, const QString &path,
                          const QString &label)
{
    // The path comes from version.json, so it is tested before it is used for any lookup. An
    // omitted File value arrives here as an empty string and gets the same message.
    if (path.isEmpty() || isUnsafePackagePath(path))
        return tr("%1 contains an invalid path.").arg(label);
    if (!inArchive(contents, root, path))
        return tr("The %1 declared by version.json is missing.").arg(label);
    // Folding the case is unambiguous here: indexEntries() has already refused entries that differ
    // only in case, and the exact spelling was found just above, so a folded match can only mean
    // this file.
    if (!contents.verifiedFolded.contains(path.toCaseFolded()))
        return tr("The %1 is not covered by files.sha256.").arg(label);
    return QString();
}

QString sizeText(qint64 bytes)
{
    return formatByteSize(bytes);
}

} // namespace

QString installedArchitecture()
{
    return QStringLiteral("x86_64");
}

QString installedPlatform()
{
    return QStringLiteral("linux-x64");
}

QByteArray sha256Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

QString normalizePackagePath(const QString &path)
{
    QString normal = path;
    normal.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (normal.startsWith(QLatin1String("./")))
        normal.remove(0, 2);
    return normal;
}

// True for a path that is empty, absolute, drive-qualified, or contains a NUL or a . or ..
// segment. A leading ./ therefore counts as unsafe unless the path was normalised first, and
// callers differ in this: manifest paths are normalised before the test, archive names are tested
// as stored.
bool isUnsafePackagePath(const QString &path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // On Linux, QDir does not regard C:/x or C:x as absolute, so drive prefixes need their own
    // pattern.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (p.isEmpty() || p.startsWith(QLatin1Char('/')) || QDir::isAbsolutePath(p) || drive.match(p).hasMatch())
        return true;
    // A NUL would cut the path short in every file call below us.
    if (p.contains(QChar(0)))
        return true;
    // Empty parts are skipped, so a doubled slash is no reason to refuse: a//b has the segments a
    // and b. A name such as ..b is also accepted, because whole segments are compared.
    const QStringList segments = p.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &segment : segments) {
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            return true;
    }
    return false;
}

bool isValidFirmwareVersionText(const QByteArray &payload)
{
    // The loop below reads up to index 23 without further bounds checks, so shorter payloads have
    // to leave here.
    if (payload.size() < MinFirmwareBytes)
        return false;
    // The instrument answers *IDN? with this text: a line end would split that reply, and a comma
    // or semicolon its fields or the program message.
    for (int i = 4; i < int(MinFirmwareBytes) && payload.at(i) != '\0'; ++i) {
        // Bytes from 0x80 up would be negative where char is signed; as uchar they compare above
        // 0x7e. The loop ends at the first NUL, so padding behind the text is not examined, and a
        // text that fills all 20 bytes needs no NUL.
        const uchar c = uchar(payload.at(i));
        if (c < 0x20 || c > 0x7e || c == ',' || c == ';')
            return false;
    }
    return true;
}

bool isValidFirmwarePayloadSize(qint64 size)
{
    // With blocks of 256 the smallest size that passes is 256, not 24: 24 meets the minimum but is
    // no whole block, and 300 leaves a remainder of 44. Zero is a multiple of 256 and is stopped
    // by the minimum alone. The maximum, 67108864, is itself accepted.
    return size >= MinFirmwareBytes && size <= MaxFirmwareBytes && size % FirmwareBlockBytes == 0;
}

// Maps a hardware id to the first four bytes its firmware must carry, ignoring case and
// surrounding blanks. An empty result means the hardware is unknown, and both loaders treat that
// as no match.
QString firmwareMagicForHardware(const QString &hardwareId)
{
    const QString id = hardwareId.trimmed().toUpper();
    if (id.startsWith(QLatin1String("QEL4")))
        return QStringLiteral("KTD5");
    if (id.startsWith(QLatin1String("CRV0")))
        return QStringLiteral("KWB5");
    if (id.startsWith(QLatin1String("J4")))
        return QStringLiteral("KTJ4");
    if (id.startsWith(QLatin1String("JW")))
        return QStringLiteral("KTJW");
    // A bare 7 is too short to serve as a prefix, since it would also take ids such as 70. So
    // either the whole id is 7, or it goes on with " REV.".
    if (id == QLatin1String("7") || id.startsWith(QLatin1String("7 REV.")))
        return QStringLiteral("KTQ!");
    return QString();
}

// Compares a package's identity with the installation's. Variant and language are compared with
// exact case, so the caller lower-cases the package's values first, as readVersion() does; only
// the architecture is folded here. The message pointer may be null, and on success the message is
// cleared.
bool checkPackageIdentity(int schemaVersion, bool hasGui, const QString &variant, const QString &language,
                          const QString &architecture, const ReleaseVariant &installed,
                          const QString &installedArchitectureText, QString *message)
{
    const auto failWith = [message](const QString &text) {
        if (message)
            *message = text;
        return false;
    };
    // A schema 1 package without a GUI, such as one that holds firmware alone, needs no variant,
    // language or architecture. The component flags must therefore be known before this function
    // is called.
    if (schemaVersion == 1 && !hasGui) {
        if (message)
            message->clear();
        return true;
    }
    if (variant.isEmpty() || language.isEmpty())
        return failWith(tr("Update package is missing Package or Language identity."));
    if (variant != installed.variant || language != installed.language)
        return failWith(tr("Update package variant %1/%2 does not match the installed %3/%4 variant.")
                            .arg(variant, language, installed.variant, installed.language));
    // Schema 1 is not asked for an architecture. For schema 2 an empty value on either side is
    // refused before the comparison, because two empty texts would otherwise count as equal.
    if (schemaVersion != 1) {
        const QString packageArchitecture = architecture.toLower();
        const QString installedText = installedArchitectureText.trimmed().toLower();
        if (packageArchitecture.isEmpty() || installedText.isEmpty())
            return failWith(tr("Update package is missing a supported Architecture identity."));
        if (packageArchitecture != installedText)
            return failWith(tr("Update package architecture %1 does not match the installed %2 architecture.")
                                .arg(packageArchitecture, installedArchitectureText));
    }
    if (message)
        message->clear();
    return true;
}

bool parseManifest(const QByteArray &manifest, QMap<QString, QByteArray> *digests, QString *error)
{
    for (const QByteArray &raw : manifest.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        // An entry is 64 digest characters, two spaces, then the path from offset 66. Asking for
        // the first double space at exactly 64 refuses a shorter or longer digest and a single
        // separator in one test.
        if (line.indexOf("  ") != 64) {
            if (error)
                *error = tr("files.sha256 contains an invalid entry.");
            return false;
        }
        const QString path = normalizePackagePath(QString::fromUtf8(line.mid(66)).trimmed());
        if (isUnsafePackagePath(path)) {
            if (error)
                *error = tr("files.sha256 contains an unsafe path.");
            return false;
        }
        // Digests are stored in lower case to match what sha256Hex() produces. If a path is listed
        // twice, the later line replaces the earlier one.
        if (digests)
            digests->insert(path, line.left(64).toLower());
    }
    return true;
}

namespace {

QString checkPackageFile(const QFileInfo &file, const Limits &limits)
{
    if (!file.exists() || !file.isFile())
        return tr("The selected update package does not exist.");
    if (file.suffix().compare(QLatin1String("zip"), Qt::CaseInsensitive) != 0)
        return tr("The update package must use the .zip extension.");
    // Tested on the file's own size before the archive is opened. A file of exactly the limit is
    // accepted.
    if (file.size() > limits.maxPackageBytes)
        return tr("The update package is larger than %1.").arg(sizeText(limits.maxPackageBytes));
    return QString();
}

// Every entry a plain file with a safe path inside the one top-level folder, each file once.
QString indexEntries(const QVector<PackageArchive::Entry> &entries, UpdatePackageInfo &info,
                     PackageContents &contents, QStringList &normalised)
{
    // Top-level names are gathered with exact case, so Pkg/a and pkg/b count as two folders and
    // the package is refused. Full paths are compared folded, in the second set.
    QSet<QString> topLevel;
    QSet<QString> folded;
    for (const PackageArchive::Entry &entry : entries) {
        if (isUnsafePackagePath(entry.storedName))
            return tr("The update package contains an unsafe path: %1").arg(entry.storedName);
        // A link would be staged as a file whose content is a path somewhere on this computer.
        if (entry.isLink)
            return tr("The update package contains a link: %1").arg(entry.storedName);
        const QString path = normalizePackagePath(entry.storedName);
        // At least two segments means a folder and something in it; a file lying beside the root
        // folder has one and is refused.
        const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (segments.size() < 2)
            return tr("Every package file must be inside one top-level directory.");
        // Two entries for one file (repeated, or differing only in case) would let one copy be
        // verified while the other is read or installed.
        const QString key = segments.join(QLatin1Char('/')).toCaseFolded();
        if (folded.contains(key))
            return tr("The update package contains %1 more than once.").arg(entry.storedName);
        folded.insert(key);
        topLevel.insert(segments.first());
        contents.archivePaths.insert(path);
        // One path is appended per entry and any failure leaves the function, so index i here
        // belongs to entry i. readEntries() depends on that pairing.
        normalised.append(path);
    }
    if (topLevel.size() != 1)
        return tr("The update package must contain exactly one top-level directory.");
    info.rootDirectory = *topLevel.cbegin();
    return QString();
}

// The caps come from the archive's directory, so nothing has been inflated yet.
QString checkEntrySizes(const QVector<PackageArchive::Entry> &entries, const Limits &limits)
{
    qint64 total = 0;
    for (const PackageArchive::Entry &entry : entries) {
        if (qint64(entry.uncompressedSize) > limits.maxEntryBytes)
            return tr("The update package file %1 is larger than %2.")
                .arg(entry.storedName, sizeText(limits.maxEntryBytes));
        total += qint64(entry.uncompressedSize);
        // Checked after each addition, so the sum stops growing as soon as it passes the cap. With
        // the default limits, three entries of 200 MiB each pass the 256 MiB entry cap, but the
        // third brings the total to 600 MiB and is refused at 512.
        if (total > limits.maxTotalBytes)
            return tr("The update package unpacks to more than %1.").arg(sizeText(limits.maxTotalBytes));
    }
    return QString();
}

// Reads all entries into memory, keyed by their path below the root. It must run after
// indexEntries(), which supplies the paths, and after checkEntrySizes(), which bounds how much is
// held.
QString readEntries(PackageArchive &archive, const QStringList &normalised, const Limits &limits,
                    PackageContents &contents)
{
    const QVector<PackageArchive::Entry> &entries = archive.entries();
    for (int i = 0; i < entries.size(); ++i) {
        QByteArray bytes;
        if (!archive.read(entries.at(i), limits.maxEntryBytes, &bytes))
            return tr("The update package file %1 is damaged.").arg(entries.at(i).storedName);
        // Paths below the root folder; the root folder's own name is not part of them.
        const QString path = normalised.at(i);
        // For pkg/bin/Lumetra the slash is at 3 and the rest is bin/Lumetra. A slash is certain to
        // exist, because indexEntries() required two segments.
        const int slash = path.indexOf(QLatin1Char('/'));
        QString relative = path.mid(slash + 1);
        while (relative.startsWith(QLatin1Char('/')))
            relative.remove(0, 1);
        contents.data.insert(relative, bytes);
        if (entries.at(i).isExecutable)
            contents.executable.insert(relative);
    }
    return QString();
}

// Every file files.sha256 declares is present and matches (the settings files, which the user
// edits, only present); version.json and the release notes must be among them.
QString verifyManifest(PackageContents &contents, const QString &root)
{
    if (!inArchive(contents, root, VersionFile))
        return tr("The update package is missing version.json.");
    if (!inArchive(contents, root, ReleaseNotesFile) || !inArchive(contents, root, ManifestFile))
        return tr("The update package is missing release notes or files.sha256.");
    const QByteArray manifest = contents.data.value(ManifestFile);
    for (const QByteArray &raw : manifest.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        // The same line format as in parseManifest(), walked separately here because this pass
        // needs the order of the entries and names the file that failed. A change to the format
        // has to be made in both places.
        if (line.indexOf("  ") != 64)
            return tr("files.sha256 contains an invalid entry.");
        const QString path = normalizePackagePath(QString::fromUtf8(line.mid(66)).trimmed());
        if (isUnsafePackagePath(path))
            return tr("files.sha256 contains an unsafe path.");
        if (!inArchive(contents, root, path))
            return tr("A file declared by files.sha256 is missing: %1").arg(path);
        // Skipped before the digest comparison and before the verified sets, so a settings file is
        // neither compared nor handed on in info.files. Its presence was already checked above.
        if (path.compare(QLatin1String("bin/settings.ini"), Qt::CaseInsensitive) == 0 ||
            path.compare(QLatin1String("configuration/settings.ini"), Qt::CaseInsensitive) == 0)
            continue;
        if (sha256Hex(contents.data.value(path)) != line.left(64).toLower())
            return tr("Package checksum mismatch: %1").arg(path);
        contents.verifiedFolded.insert(path.toCaseFolded());
        // The manifest may list a file twice; it is collected once, while each line's digest still
        // has to match.
        if (!contents.verifiedPaths.contains(path))
            contents.verifiedPaths.append(path);
    }
    // Being in the archive is not enough for these two. A manifest that leaves out version.json
    // would otherwise let its unverified contents decide what gets installed.
    for (const QString &required : {VersionFile, ReleaseNotesFile}) {
        if (!contents.verifiedFolded.contains(required.toCaseFolded()))
            return tr("Required package file is not covered by files.sha256: %1").arg(required);
    }
    return QString();
}

// The components a version.json declares: schema 1 names the software and firmware, schema 2
// describes each component in an object of its own.
void readComponents(const QJsonObject &version, int schema, UpdatePackageInfo &info)
{
    if (schema == 1) {
        info.guiVersion = textValue(version, QStringLiteral("Software"));
        info.firmwareVersion = textValue(version, QStringLiteral("Firmware"));
        info.firmwareFile = normalizePackagePath(textValue(version, QStringLiteral("FirmwareFile")));
        info.hasGui = !info.guiVersion.isEmpty();
        // Either key alone declares the component, so a half-described firmware is not silently
        // dropped: checkFirmwareComponent() then reports the part that is missing. The server flag
        // keeps its default of false under schema 1.
        info.hasFirmware = !info.firmwareVersion.isEmpty() || !info.firmwareFile.isEmpty();
        if (info.hasGui) {
            // This installation's executables carry no suffix.
            info.guiFile = QStringLiteral("bin/Lumetra");
            info.maintenanceFile = QStringLiteral("bin/Updrell");
        }
        return;
    }
    const QJsonValue componentsValue = version.value(QStringLiteral("Components"));
    const QJsonObject components = componentsValue.isObject() ? componentsValue.toObject() : QJsonObject();
    const QJsonObject gui = componentObject(components, QStringLiteral("GUI"));
    const QJsonObject server = componentObject(components, QStringLiteral("Server"));
    const QJsonObject firmware = componentObject(components, QStringLiteral("Firmware"));
    // An absent, empty or non-object entry means the component is not in the package. One with any
    // member counts as declared, and its check then insists on the version and file.
    info.hasGui = !gui.isEmpty();
    info.hasServer = !server.isEmpty();
    info.hasFirmware = !firmware.isEmpty();
    info.guiVersion = textValue(gui, QStringLiteral("Version"));
    info.guiFile = normalizePackagePath(textValue(gui, QStringLiteral("File")));
    info.maintenanceFile = normalizePackagePath(textValue(gui, QStringLiteral("MaintenanceFile")));
    info.serverVersion = textValue(server, QStringLiteral("Version"));
    info.serverFile = normalizePackagePath(textValue(server, QStringLiteral("File")));
    info.firmwareVersion = textValue(firmware, QStringLiteral("Version"));
    info.firmwareFile = normalizePackagePath(textValue(firmware, QStringLiteral("File")));
}

// version.json: the product, platform and identity this installation takes, and its components.
QString readVersion(const PackageContents &contents, UpdatePackageInfo &info)
{
    QJsonParseError parseError{};
    // The bytes were matched against the manifest by verifyManifest(), which must have run before
    // this.
    const QJsonDocument document = QJsonDocument::fromJson(contents.data.value(VersionFile), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return tr("Invalid version.json: %1").arg(parseError.errorString());
    const QJsonObject version = document.object();
    const int schema = integerValue(version.value(QStringLiteral("SchemaVersion")));
    // Also catches a missing SchemaVersion, or one written as the string "1", since integerValue()
    // turns both into 0.
    if (schema != 1 && schema != 2)
        return tr("Unsupported update package schema version.");
    if (textValue(version, QStringLiteral("Product")) != QLatin1String("Lumetra"))
        return tr("This package is not for Lumetra.");
    const QString platform = textValue(version, QStringLiteral("Platform"));
    if (platform != installedPlatform())
        return tr("Package platform %1 does not match %2.").arg(platform, installedPlatform());

    info.packageVersion = textValue(version, QStringLiteral("Version"));
    // Has to come before the identity check, which needs info.hasGui to decide whether a schema 1
    // package must carry an identity at all.
    readComponents(version, schema, info);
    info.variant = textValue(version, QStringLiteral("Package")).toLower();
    info.language = textValue(version, QStringLiteral("Language")).toLower();
    const QString architecture = textValue(version, QStringLiteral("Architecture"));

    QString identityMessage;
    if (!checkPackageIdentity(schema, info.hasGui, info.variant, info.language, architecture,
                              currentReleaseVariant(), installedArchitecture(), &identityMessage))
        return identityMessage;
    if (info.packageVersion.isEmpty() || (!info.hasGui && !info.hasServer && !info.hasFirmware))
        return tr("version.json does not declare any update components.");
    return QString();
}

QString checkGuiComponent(const PackageContents &contents, const QString &root, const UpdatePackageInfo &info)
{
    if (info.guiVersion.isEmpty())
        return tr("The GUI component is missing its version.");
    if (!startsWithFolder(info.guiFile, QStringLiteral("bin/")) ||
        !startsWithFolder(info.maintenanceFile, QStringLiteral("bin/")))
        return tr("GUI component files must be stored under bin/.");
    QString message = checkDeclaredFile(contents, root, info.guiFile, tr("GUI application"));
    if (message.isEmpty())
        message = checkDeclaredFile(contents, root, info.maintenanceFile, tr("maintenance executable"));
    if (!message.isEmpty())
        return message;
    // The marker has a fixed name, not one declared in version.json, so presence and verification
    // are tested here directly with a message of its own.
    if (!inArchive(contents, root, InstallMarker) ||
        !contents.verifiedFolded.contains(InstallMarker.toCaseFolded()))
        return tr("The GUI component is missing its installation marker.");
    return QString();
}

// The server executable with the version metadata beside it, which must name it and its version.
QString checkServerComponent(const PackageContents &contents, const QString &root,
                             const UpdatePackageInfo &info)
{
    if (info.serverVersion.isEmpty())
        return tr("The Server component is missing its version.");
    if (!startsWithFolder(info.serverFile, QStringLiteral("server/")))
        return tr("The Server component must be stored under server/.");
    QString message = checkDeclaredFile(contents, root, info.serverFile, tr("Server executable"));
    // For server/app the slash is at 6, so the metadata is server/version.json and the name to
    // compare is app. The folder test above guarantees that a slash exists.
    const int slash = info.serverFile.lastIndexOf(QLatin1Char('/'));
    const QString metadataPath = info.serverFile.left(slash + 1) + VersionFile;
    if (message.isEmpty())
        message = checkDeclaredFile(contents, root, metadataPath, tr("Server version metadata"));
    if (!message.isEmpty())
        return message;
    QJsonParseError metadataError{};
    const QJsonDocument metadata = QJsonDocument::fromJson(contents.data.value(metadataPath), &metadataError);
    if (metadataError.error != QJsonParseError::NoError || !metadata.isObject())
        return tr("Invalid Server version metadata: %1").arg(metadataError.errorString());
    const QJsonObject object = metadata.object();
    const QString serverName = info.serverFile.mid(slash + 1);
    // Compared as JSON values, so only the number 1 matches; a missing key or the string "1"
    // differs. Version and file name must then equal what the package's own version.json said.
    if (object.value(QStringLiteral("SchemaVersion")) != QJsonValue(1) ||
        textValue(object, QStringLiteral("Server")) != info.serverVersion ||
        textValue(object, QStringLiteral("ServerFile")) != serverName)
        return tr("Server version metadata does not match the package component.");
    return QString();
}

// A payload of a known magic whose version text the instrument can answer with, and, when a
// device is connected, the magic its hardware takes.
QString checkFirmwareComponent(const PackageContents &contents, const QString &root, UpdatePackageInfo &info,
                               const QString &connectedHardwareId)
{
    if (info.firmwareVersion.isEmpty())
        return tr("The Firmware component is missing its version.");
    if (!startsWithFolder(info.firmwareFile, QStringLiteral("firmware/")))
        return tr("The Firmware component must be stored under firmware/.");
    const QString message = checkDeclaredFile(contents, root, info.firmwareFile, tr("firmware payload"));
    if (!message.isEmpty())
        return message;
    info.firmwarePayload = contents.data.value(info.firmwareFile);
    if (!isValidFirmwarePayloadSize(info.firmwarePayload.size()))
        return tr("The firmware payload size is invalid.");
    // The size check above guarantees these four bytes. Latin-1 maps each byte to one character,
    // so the magic keeps its length of four even if the bytes are not text.
    info.firmwareMagic = QString::fromLatin1(info.firmwarePayload.left(4));
    static const QStringList known = {QStringLiteral("KTD5"), QStringLiteral("KWB5"), QStringLiteral("KTJ4"),
                                      QStringLiteral("KTJW"), QStringLiteral("KTQ!")};
    if (!known.contains(info.firmwareMagic))
        return tr("The firmware payload has an unknown magic value: %1.").arg(info.firmwareMagic);
    if (!isValidFirmwareVersionText(info.firmwarePayload))
        return tr("The firmware payload carries an invalid version text.");
    const QString hardware = connectedHardwareId.trimmed();
    // Without a connected device the package can still be valid, and the hardware match is left
    // out. With one, hardware that has no known magic is refused just like a wrong magic.
    if (!hardware.isEmpty()) {
        const QString expected = firmwareMagicForHardware(hardware);
        if (expected.isEmpty() || expected != info.firmwareMagic)
            return tr("Firmware magic %1 does not match connected hardware %2.")
                .arg(info.firmwareMagic, hardware);
    }
    return QString();
}

// The verified files (and the manifest itself) are what the package installs.
void collectVerifiedFiles(const PackageContents &contents, UpdatePackageInfo &info)
{
    info.releaseNotes = QString::fromUtf8(contents.data.value(ReleaseNotesFile));
    if (info.releaseNotes.trimmed().isEmpty())
        info.releaseNotes = tr("No release notes were provided by this package.");
    // Walks the verified paths, not all entries, so files in the archive that the manifest does
    // not list are left out of what may be staged.
    for (const QString &path : qAsConst(contents.verifiedPaths)) {
        info.files.insert(path, contents.data.value(path));
        if (contents.executable.contains(path))
            info.executableFiles.insert(path);
    }
    // The manifest is not required to list itself, so it is added separately and without a digest
    // of its own.
    info.files.insert(ManifestFile, contents.data.value(ManifestFile));
}

} // namespace

// Loads and checks a package; an empty hardware id means no device is connected. Once error is
// set, the remaining steps are skipped and the first message is the one returned. The manifest
// step comes before those that read version.json and the component files, so they work on verified
// bytes.
UpdatePackageInfo loadPackage(const QString &packagePath, const QString &connectedHardwareId,
                              const Limits &limits)
{
    UpdatePackageInfo info;
    const QFileInfo file(packagePath);
    info.packagePath = file.absoluteFilePath();
    QString error = checkPackageFile(file, limits);
    if (!error.isEmpty())
        return fail(info, error);

    PackageArchive archive;
    if (!archive.open(info.packagePath))
        return fail(info, tr("The selected file is not a readable ZIP package."));
    const QVector<PackageArchive::Entry> &entries = archive.entries();
    if (entries.isEmpty())
        return fail(info, tr("The update package is empty."));
    PackageContents contents;
    QStringList normalised;
    error = indexEntries(entries, info, contents, normalised);
    if (error.isEmpty())
        error = checkEntrySizes(entries, limits);
    if (error.isEmpty())
        error = readEntries(archive, normalised, limits, contents);
    if (error.isEmpty())
        error = verifyManifest(contents, info.rootDirectory);
    if (error.isEmpty())
        error = readVersion(contents, info);
    if (error.isEmpty() && info.hasGui)
        error = checkGuiComponent(contents, info.rootDirectory, info);
    if (error.isEmpty() && info.hasServer)
        error = checkServerComponent(contents, info.rootDirectory, info);
    if (error.isEmpty() && info.hasFirmware)
        error = checkFirmwareComponent(contents, info.rootDirectory, info, connectedHardwareId);
    if (!error.isEmpty())
        return fail(info, error);
    collectVerifiedFiles(contents, info);
    info.valid = true;
    return info;
}

// Loads the firmware image named by a metadata file. Unlike loadPackage(), it never returns a
// valid record without a connected device, though the version, magic and payload are filled in by
// then and stay readable in the refused record.
UpdatePackageInfo loadBuiltInFirmware(const QString &metadataPath, const QString &connectedHardwareId)
{
    UpdatePackageInfo info;
    const QFileInfo metadata(metadataPath);
    info.packagePath = metadata.absoluteFilePath();
    if (!metadata.exists() || !metadata.isFile())
        return fail(info, tr("Built-in firmware metadata does not exist: %1").arg(metadataPath));
    QFile file(info.packagePath);
    if (!file.open(QIODevice::ReadOnly))
        return fail(info, tr("Unable to open built-in firmware metadata: %1").arg(file.errorString()));
    // Metadata is a few lines; a huge file is not ours and is not read whole.
    const QByteArray bytes = file.read(1024 * 1024);
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return fail(info, tr("Invalid built-in firmware metadata: %1").arg(parseError.errorString()));
    const QJsonObject object = document.object();
    info.firmwareVersion = textValue(object, QStringLiteral("Firmware"));
    info.firmwareFile = textValue(object, QStringLiteral("FirmwareFile"));
    // The literal text REQUIRED_VERSION counts as no version at all.
    if (info.firmwareVersion.isEmpty() || info.firmwareVersion == QLatin1String("REQUIRED_VERSION") ||
        info.firmwareFile.isEmpty() || isUnsafePackagePath(info.firmwareFile))
        return fail(info, tr("Built-in firmware metadata is missing required fields."));
    // The image path is taken relative to the metadata file's folder, not to the working
    // directory.
    QFile image(QDir(metadata.absolutePath()).filePath(info.firmwareFile));
    if (!image.open(QIODevice::ReadOnly))
        return fail(info, tr("Unable to open built-in firmware: %1").arg(image.errorString()));
    // The size is known before the image is read, so an oversized file is never held.
    if (!isValidFirmwarePayloadSize(image.size()))
        return fail(info, tr("The built-in firmware payload size is invalid."));
    info.firmwarePayload = image.readAll();
    // The size is tested again on the bytes actually read, since a read can come up short or the
    // file can change after the first test. The four-byte magic below relies on it.
    if (!isValidFirmwarePayloadSize(info.firmwarePayload.size()))
        return fail(info, tr("The built-in firmware payload size is invalid."));
    info.firmwareMagic = QString::fromLatin1(info.firmwarePayload.left(4));
    if (!isValidFirmwareVersionText(info.firmwarePayload))
        return fail(info, tr("The built-in firmware carries an invalid version text."));
    const QString hardware = connectedHardwareId.trimmed();
    const QString expected = firmwareMagicForHardware(hardware);
    // No list of known magics is needed here: a match with a non-empty expected value already
    // limits the magic to those firmwareMagicForHardware() returns.
    if (!hardware.isEmpty() && !expected.isEmpty() && expected == info.firmwareMagic) {
        info.valid = true;
        info.hasFirmware = true;
        info.errorMessage.clear();
        info.releaseNotes = tr("Built-in firmware %1 for hardware %2.").arg(info.firmwareVersion, hardware);
        return info;
    }
    if (!hardware.isEmpty())
        return fail(
            info,
            tr("Built-in firmware %1 is not compatible with hardware %2.").arg(info.firmwareMagic, hardware));
    return fail(info, tr("Connect a device to validate and use the built-in firmware."));
}

} // namespace UpdatePackageLoader
