/*
 * Exercises the loader of update packages by building ZIP files in a temporary folder, loading
 * them and comparing the result with exact error texts. Most packages start from
 * completePackageFiles(), get their manifest from packageEntries() and reach the disk through
 * write(). When a change is made decides what it tests: before the manifest it is covered by a
 * matching digest, so a content rule must answer; after it, the archive or manifest checks must
 * answer. Further tests call the loader's small rule functions directly, damage finished archives
 * byte by byte, or load loose firmware described by a metadata file. Files stay in the one
 * temporary folder between tests, so a test that reads a file writes it first.
 */
#include "update/releasevariant.h"
#include "update/updatepackageloader.h"
#include "updatepackagebuilder.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <zlib.h>

using namespace TestPackages;

namespace {

// The single top-level folder of the test packages. Stored entry names begin with it and a slash,
// while manifest paths and the keys of info.files leave it out.
const QString Root = QStringLiteral("Lumetra-9.9.9");

// Applies the change before packageEntries() makes the manifest, so digests match the altered
// content. A refusal then comes from the rule under test and not from a checksum mismatch. Compare
// tampered(), which works the other way round.
Entries withFiles(const std::function<void(QMap<QString, QByteArray> &)> &change)
{
    QMap<QString, QByteArray> files = completePackageFiles();
    change(files);
    return packageEntries(files);
}

// The complete package with one entry changed after the manifest was made.
Entries tampered(const QString &relative, const std::function<void(Entry &)> &change)
{
    Entries entries = packageEntries(completePackageFiles());
    // The full stored name must match, root folder included. A relative path that matches nothing
    // leaves the package intact, and a row expecting a refusal would then fail because the package
    // loads.
    for (Entry &entry : entries)
        if (entry.name == Root + QLatin1Char('/') + relative)
            change(entry);
    return entries;
}

// One manifest line: the digest of data in hex, two spaces, the path and a line feed. The data
// need not belong to any stored file, which lets a row declare a wrong digest or a file that is
// not there.
QByteArray manifestLine(const QByteArray &data, const QByteArray &path)
{
    return sha256Hex(data) + "  " + path + "\n";
}

} // namespace

// Qt Test runs the private slots as test functions. A slot whose name ends in _data is not a test
// itself: it fills the table for the slot of the same name, which then runs once per row and reads
// its columns with QFETCH. The column names and types must therefore agree in both. All tests run
// on one object and share m_dir.
class UpdatePackageTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and again before each data row. Without a usable temporary
    // folder the test body is not entered, so the failure is reported here and not as a puzzling
    // loader message.
    void init() { QVERIFY(m_dir.isValid()); }

    void completePackageIsValid();
    void refusedPackages_data();
    void refusedPackages();
    void acceptedVariations_data();
    void acceptedVariations();
    void sizeCapsComeBeforeInflating_data();
    void sizeCapsComeBeforeInflating();
    void capsAreInclusive();
    void fileErrors();
    void firmwarePayloadSizes_data();
    void firmwarePayloadSizes();
    void magicForHardware_data();
    void magicForHardware();
    void connectedHardwareIsCompared();
    void packageIdentity_data();
    void packageIdentity();
    void pathRules_data();
    void pathRules();
    void releaseVariant();
    void byteSizes_data();
    void byteSizes();
    void builtInFirmware_data();
    void builtInFirmware();
    void firmwareVersionText_data();
    void firmwareVersionText();
    void deflateEndingOnAChunkBoundaryIsRead();
    void damagedArchive_data();
    void damagedArchive();

private:
    // Stores the entries under m_dir and returns the path. Calls with the default name replace the
    // previous package.zip, so a test that needs two packages at a time must give one of them its
    // own name. The helper stops the whole run on failure, since QVERIFY leaves a function with a
    // bare return and cannot be used where a QString is returned.
    QString write(const Entries &entries, const QString &name = QStringLiteral("package.zip"))
    {
        const QString path = m_dir.filePath(name);
        if (!writeZip(path, entries))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Deletes the folder and its contents when the test object is destroyed. Until then files from
    // earlier rows remain, which is why the tests below open their files with Truncate.
    QTemporaryDir m_dir;
};

// The baseline for the other package tests: they alter this same set of files, so their results
// mean little if this one fails.
void UpdatePackageTest::completePackageIsValid()
{
    const QMap<QString, QByteArray> files = completePackageFiles();
    // No hardware is named, so the firmware's magic is not compared with a device.
    // connectedHardwareIsCompared() covers that comparison.
    const UpdatePackageInfo info = UpdatePackageLoader::loadPackage(write(packageEntries(files)), QString());
    QVERIFY2(info.valid, qPrintable(info.errorMessage));
    QCOMPARE(info.errorMessage, QString());
    // The root folder is reported by itself, and the paths below are relative to it: bin/Lumetra
    // here is stored in the archive as Lumetra-9.9.9/bin/Lumetra.
    QCOMPARE(info.rootDirectory, Root);
    QCOMPARE(info.packageVersion, QStringLiteral("9.9.9"));
    QCOMPARE(info.variant, QStringLiteral("standard"));
    QCOMPARE(info.language, QStringLiteral("cn"));
    QVERIFY(info.hasGui && info.hasServer && info.hasFirmware);
    QCOMPARE(info.guiFile, QStringLiteral("bin/Lumetra"));
    QCOMPARE(info.maintenanceFile, QStringLiteral("bin/Updrell"));
    QCOMPARE(info.serverVersion, QStringLiteral("Tessorad 9.9"));
    QCOMPARE(info.firmwareVersion, QStringLiteral("2.4.0"));
    QCOMPARE(info.firmwareMagic, QStringLiteral("KWB5"));
    QCOMPARE(info.firmwarePayload, files.value(QStringLiteral("firmware/fw.bin")));
    QCOMPARE(info.releaseNotes, QStringLiteral("Faster sweeps.\n"));
    // Every verified file plus the manifest, byte for byte, and the modes staging restores.
    QCOMPARE(info.files.size(), files.size() + 1);
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QCOMPARE(info.files.value(it.key()), it.value());
    QCOMPARE(info.files.value(QStringLiteral("manifest/files.sha256")), manifestFor(files));
    // The mode of a file is kept apart from its bytes: info.files holds the content, and this list
    // says which paths have to be made executable again.
    QVERIFY(info.executableFiles.contains(QStringLiteral("bin/Lumetra")));
    QVERIFY(!info.executableFiles.contains(QStringLiteral("version.json")));
    QCOMPARE(info.packagePath, QFileInfo(m_dir.filePath(QStringLiteral("package.zip"))).absoluteFilePath());
}

// Each row spoils one thing in an otherwise good package and names the exact message. The message
// matters as much as the refusal, because a package refused for another reason would leave the
// intended check untested.
void UpdatePackageTest::refusedPackages_data()
{
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QString>("message");

    Entries twoFolders = packageEntries(completePackageFiles());
    twoFolders.append(Entry{QStringLiteral("Other/readme.txt"), "x"});
    QTest::newRow("two top-level folders")
        << twoFolders << "The update package must contain exactly one top-level directory.";
    Entries topFile = packageEntries(completePackageFiles());
    // Put first, so the archive opens with a name that has no folder at all. It is reported as a
    // loose file, not as a second top-level folder.
    topFile.prepend(Entry{QStringLiteral("readme.txt"), "x"});
    QTest::newRow("file beside the root folder")
        << topFile << "Every package file must be inside one top-level directory.";
    // One byte below the smallest accepted size of 256. The manifest is made from this image, so
    // its digest is right and the size alone is at fault.
    QTest::newRow("firmware of 255 bytes") << withFiles([](QMap<QString, QByteArray> &f) {
        f[QStringLiteral("firmware/fw.bin")] = firmwareImage("KWB5", "2.4.0", 255);
    }) << "The firmware payload size is invalid.";
    // Just the header with no image behind it: 4 bytes of magic and 20 bytes of version text make
    // 24.
    QTest::newRow("firmware of 24 bytes") << withFiles([](QMap<QString, QByteArray> &f) {
        f[QStringLiteral("firmware/fw.bin")] = firmwareImage("KWB5", "2.4.0", 24);
    }) << "The firmware payload size is invalid.";
    // 512 bytes is an accepted size, so the loader gets as far as the magic. The message quotes
    // the four characters it found.
    QTest::newRow("unknown magic") << withFiles([](QMap<QString, QByteArray> &f) {
        f[QStringLiteral("firmware/fw.bin")] = firmwareImage("ABCD", "1", 512);
    }) << "The firmware payload has an unknown magic value: ABCD.";
    // The bytes are appended after the manifest was made, so the stored file no longer has the
    // digest listed for it. The archive itself is still intact, which sets this apart from the
    // damaged packages further down.
    QTest::newRow("tampered file") << tampered(QStringLiteral("bin/Lumetra"), [](Entry &e) {
        e.data += "evil";
    }) << "Package checksum mismatch: bin/Lumetra";
    QTest::newRow("link") << tampered(QStringLiteral("bin/Updrell"), [](Entry &e) { e.link = true; })
                          << "The update package contains a link: Lumetra-9.9.9/bin/Updrell";
    // Unsafe names are added to a complete package instead of replacing something in it, so
    // nothing else can be wrong. The messages quote the name as it was stored.
    Entries parent = packageEntries(completePackageFiles());
    parent.append(Entry{QStringLiteral("../x"), "x"});
    QTest::newRow("../x") << parent << "The update package contains an unsafe path: ../x";
    Entries inner = packageEntries(completePackageFiles());
    // The name starts inside the root folder and climbs out of it only further on, so looking at
    // the first folder would not be enough.
    inner.append(Entry{Root + QStringLiteral("/bin/../../x"), "x"});
    QTest::newRow("inner ..") << inner
                              << "The update package contains an unsafe path: Lumetra-9.9.9/bin/../../x";
    Entries absolute = packageEntries(completePackageFiles());
    absolute.append(Entry{QStringLiteral("/etc/cron.d/x"), "x"});
    QTest::newRow("absolute") << absolute << "The update package contains an unsafe path: /etc/cron.d/x";
    Entries drive = packageEntries(completePackageFiles());
    drive.append(Entry{QStringLiteral("C:\\x"), "x"});
    QTest::newRow("drive letter") << drive << "The update package contains an unsafe path: C:\\x";
    // A leading ./ is refused in an archive name, although a manifest line may have one:
    // acceptedVariations_data() lists ./bin\Updrell and loads.
    Entries dotSlash = packageEntries(completePackageFiles());
    dotSlash.append(Entry{QStringLiteral("./") + Root + QStringLiteral("/x"), "x"});
    QTest::newRow("entry with ./") << dotSlash
                                   << "The update package contains an unsafe path: ./Lumetra-9.9.9/x";
    // The whole stored name counts: a NUL would otherwise cut it to a harmless-looking path.
    Entries nul = packageEntries(completePackageFiles());
    const QString nulName = Root + QStringLiteral("/bin/x") + QChar(0) + QStringLiteral("/../../evil");
    nul.append(Entry{nulName, "x"});
    // The expected text is put together as a QString, which keeps characters after a NUL. A plain
    // char literal would end at the NUL, and the part with ../../evil would be lost from the
    // comparison.
    QTest::newRow("NUL in a name") << nul
                                   << QStringLiteral("The update package contains an unsafe path: ") +
                                          nulName;
    // One file stored twice: one copy could be verified and the other installed.
    Entries twice = packageEntries(completePackageFiles());
    // Prepended, so the unlisted copy comes before the one whose digest is in the manifest. The
    // package has to be refused whichever copy a reader would pick.
    twice.prepend(Entry{Root + QStringLiteral("/bin/Lumetra"), "unlisted copy", false, true});
    QTest::newRow("same name twice")
        << twice << "The update package contains Lumetra-9.9.9/bin/Lumetra more than once.";
    Entries slashes = packageEntries(completePackageFiles());
    // The two names differ as stored and become equal once backslashes are read as slashes. The
    // message shows the later entry in its stored spelling.
    slashes.append(Entry{Root + QStringLiteral("\\bin\\Updrell"), "unlisted copy"});
    QTest::newRow("same name with backslashes")
        << slashes << "The update package contains Lumetra-9.9.9\\bin\\Updrell more than once.";
    // Names that differ only in case count as the same file. QMap sorts capitals ahead of small
    // letters, so bin/LUMETRA is stored first and bin/Lumetra, met second, is the one named in the
    // message.
    QTest::newRow("verified capitals beside an unverified name")
        << withFiles([](QMap<QString, QByteArray> &f) {
               f[QStringLiteral("bin/LUMETRA")] = f.value(QStringLiteral("bin/Lumetra"));
           })
        << "The update package contains Lumetra-9.9.9/bin/Lumetra more than once.";
    QTest::newRow("version.json in capitals too") << withFiles([](QMap<QString, QByteArray> &f) {
        f[QStringLiteral("VERSION.JSON")] = f.value(QStringLiteral("version.json"));
    }) << "The update package contains Lumetra-9.9.9/version.json more than once.";
    // An empty name is treated as an unsafe path. The message therefore ends right after the colon
    // and the blank.
    Entries unnamed = packageEntries(completePackageFiles());
    unnamed.append(Entry{QString(), "x"});
    QTest::newRow("entry without a name, last in the directory")
        << unnamed << "The update package contains an unsafe path: ";
    // A ZIP without entries is a readable archive, so it gets a message of its own and not the one
    // for unreadable files.
    QTest::newRow("empty archive") << Entries() << "The update package is empty.";
    QTest::newRow("no version.json") << withFiles([](QMap<QString, QByteArray> &f) {
        f.remove(QStringLiteral("version.json"));
    }) << "The update package is missing version.json.";
    // The file itself must be there, though its content may be blank: the schema 1 package in
    // acceptedVariations_data() has only white space in it and is accepted.
    QTest::newRow("no release notes")
        << withFiles([](QMap<QString, QByteArray> &f) { f.remove(QStringLiteral("releasenote.txt")); })
        << "The update package is missing release notes or files.sha256.";

    // Swaps the manifest and leaves the other entries as they are. It relies on packageEntries()
    // placing the manifest last; with another order it would overwrite some package file and the
    // rows below would test something else.
    const auto withManifest = [](const QByteArray &manifest) {
        Entries entries = packageEntries(completePackageFiles());
        entries.last().data = manifest;
        return entries;
    };
    const QMap<QString, QByteArray> files = completePackageFiles();
    const QByteArray manifest = manifestFor(files);
    // The extra line follows a complete and correct manifest, so every real file is still covered
    // and just the added line can cause the refusal.
    QTest::newRow("manifest with ../")
        << withManifest(manifest + manifestLine("x", "../x")) << "files.sha256 contains an unsafe path.";
    QTest::newRow("manifest with absolute path") << withManifest(manifest + manifestLine("x", "/etc/passwd"))
                                                 << "files.sha256 contains an unsafe path.";
    // A blank and an asterisk before the name is how sha256sum marks files read in binary mode.
    // Here the two characters after the digest must both be blanks.
    QTest::newRow("manifest entry with asterisk")
        << withManifest(sha256Hex("x") + " *bin/Lumetra\n") << "files.sha256 contains an invalid entry.";
    QTest::newRow("manifest names a missing file") << withManifest(manifest + manifestLine("x", "bin/extra"))
                                                   << "A file declared by files.sha256 is missing: bin/extra";
    // The lookup of a declared file minds upper and lower case, so releasenote.txt does not
    // satisfy this line. The search for duplicates above ignores case; the two rules must not be
    // merged.
    QTest::newRow("manifest spells release notes in capitals")
        << withManifest(manifest + manifestLine("x", "RELEASENOTE.TXT"))
        << "A file declared by files.sha256 is missing: RELEASENOTE.TXT";
    // The manifest is made from a reduced list while the package keeps all its files. version.json
    // is thus present but has no digest, and being present is not enough.
    QMap<QString, QByteArray> withoutVersion = files;
    withoutVersion.remove(QStringLiteral("version.json"));
    QTest::newRow("version.json not covered")
        << withManifest(manifestFor(withoutVersion))
        << "Required package file is not covered by files.sha256: version.json";
    // For the GUI component a marker without a digest counts as no marker, hence a message that
    // calls it missing although the entry is in the archive.
    QMap<QString, QByteArray> withoutMarker = files;
    withoutMarker.remove(QStringLiteral(".vna-install-root"));
    QTest::newRow("installation marker not covered")
        << withManifest(manifestFor(withoutMarker))
        << "The GUI component is missing its installation marker.";
    QMap<QString, QByteArray> withoutUpdrell = files;
    withoutUpdrell.remove(QStringLiteral("bin/Updrell"));
    QTest::newRow("maintenance executable not covered")
        << withManifest(manifestFor(withoutUpdrell))
        << "The maintenance executable is not covered by files.sha256.";

    // Replaces version.json before the manifest is made. The digest fits the new text, so the
    // loader goes on to judge what the JSON says.
    const auto withVersion = [](const QByteArray &json) {
        return withFiles([json](QMap<QString, QByteArray> &f) { f[QStringLiteral("version.json")] = json; });
    };
    // The part after the colon is Qt's own wording for the parse error, so this row depends on the
    // text QJsonParseError gives.
    QTest::newRow("version.json not JSON") << withVersion("{") << "Invalid version.json: unterminated object";
    // A number written as text is not converted. The replacement needs the exact spelling, blank
    // included, that versionJson() produces: replace() changes nothing when the search text is not
    // found, and the row would then load schema 2.
    QTest::newRow("schema as text")
        << withVersion(
               QByteArray(versionJson("")).replace("\"SchemaVersion\": 2", "\"SchemaVersion\": \"2\""))
        << "Unsupported update package schema version.";
    QTest::newRow("schema 3") << withVersion(versionJson("", 3))
                              << "Unsupported update package schema version.";
    // Far outside any integer: refused without converting it first.
    QTest::newRow("schema 1e300")
        << withVersion(
               QByteArray(versionJson("")).replace("\"SchemaVersion\": 2", "\"SchemaVersion\": 1e300"))
        << "Unsupported update package schema version.";
    QTest::newRow("schema -1e300")
        << withVersion(
               QByteArray(versionJson("")).replace("\"SchemaVersion\": 2", "\"SchemaVersion\": -1e300"))
        << "Unsupported update package schema version.";
    // The quotes belong to the search text, so just a complete JSON string is replaced and a path
    // such as bin/Lumetra would be left alone.
    QTest::newRow("other product") << withVersion(
                                          QByteArray(versionJson("")).replace("\"Lumetra\"", "\"Other\""))
                                   << "This package is not for Lumetra.";
    QTest::newRow("windows package") << withVersion(
                                            QByteArray(versionJson("")).replace("linux-x64", "windows-x64"))
                                     << "Package platform windows-x64 does not match linux-x64.";
    // The value has blanks around it and capitals, and the message shows en: identity values are
    // trimmed and lower-cased before they are compared. A real Firmware component is declared so
    // that a lack of components cannot be the reason for the refusal.
    QTest::newRow("other language")
        << withVersion(QByteArray(versionJson("\"Components\": {\"Firmware\": {\"Version\": \"2.4.0\", "
                                              "\"File\": \"firmware/fw.bin\"}}"))
                           .replace("\"cn\"", "\" EN \""))
        << "Update package variant standard/en does not match the installed standard/cn variant.";
    // ARM64 appears as arm64 in the message, so the architecture is lower-cased like the variant
    // and the language. Differing in case alone would not be a mismatch.
    QTest::newRow("other architecture")
        << withVersion(QByteArray(versionJson("\"Components\": {\"Firmware\": {\"Version\": \"2.4.0\", "
                                              "\"File\": \"firmware/fw.bin\"}}"))
                           .replace("x86_64", "ARM64"))
        << "Update package architecture arm64 does not match the installed x86_64 architecture.";
    // The GUI key is there, but its object is empty. Such a component counts as not declared,
    // which leaves the package with none.
    QTest::newRow("no components") << withVersion(versionJson("\"Components\": {\"GUI\": {}}"))
                                   << "version.json does not declare any update components.";
    // The path is well formed and merely lies outside bin/, so this is the folder rule and not the
    // path rule of the next row.
    QTest::newRow("GUI outside bin") << withVersion(versionJson(
                                            "\"Components\": {\"GUI\": {\"Version\": \"1\", \"File\": "
                                            "\"Lumetra\", \"MaintenanceFile\": \"bin/Updrell\"}}"))
                                     << "GUI component files must be stored under bin/.";
    // This path does begin with bin/, and a test of the prefix alone would accept it. The message
    // shows that the .. is what gets it refused.
    QTest::newRow("GUI file with ..")
        << withVersion(versionJson("\"Components\": {\"GUI\": {\"Version\": \"1\", \"File\": \"bin/../x\", "
                                   "\"MaintenanceFile\": \"bin/Updrell\"}}"))
        << "GUI application contains an invalid path.";
    QTest::newRow("GUI file missing")
        << withVersion(versionJson("\"Components\": {\"GUI\": {\"Version\": \"1\", \"File\": \"bin/Nope\", "
                                   "\"MaintenanceFile\": \"bin/Updrell\"}}"))
        << "The GUI application declared by version.json is missing.";
    // The server folder has its own version.json, which must name the same file as the package
    // does. tessorad against Tessorad is a mismatch, as case counts here.
    QTest::newRow("server file name differs in case") << withFiles([](QMap<QString, QByteArray> &f) {
        f[QStringLiteral("server/version.json")] =
            "{\"SchemaVersion\": 1, \"Server\": \"Tessorad 9.9\", \"ServerFile\": \"tessorad\"}";
    }) << "Server version metadata does not match the package component.";
    // The name and the version are right and only the schema differs. The server's metadata must
    // be schema 1, although the package's own version.json may be schema 2.
    QTest::newRow("server metadata schema 2") << withFiles([](QMap<QString, QByteArray> &f) {
        f[QStringLiteral("server/version.json")] =
            "{\"SchemaVersion\": 2, \"Server\": \"Tessorad 9.9\", \"ServerFile\": \"Tessorad\"}";
    }) << "Server version metadata does not match the package component.";
    // bin/Lumetra exists and is covered by the manifest, so nothing but its folder speaks against
    // it.
    QTest::newRow("firmware outside its folder")
        << withVersion(versionJson(
               "\"Components\": {\"Firmware\": {\"Version\": \"2.4.0\", \"File\": \"bin/Lumetra\"}}"))
        << "The Firmware component must be stored under firmware/.";
    QTest::newRow("firmware without version")
        << withVersion(versionJson("\"Components\": {\"Firmware\": {\"File\": \"firmware/fw.bin\"}}"))
        << "The Firmware component is missing its version.";
    // Schema 1 has flat keys in place of the Components object. FirmwareFile alone is enough to
    // declare the component, so the complaint is about its version and not about a package without
    // components.
    QMap<QString, QByteArray> schema1;
    schema1.insert(
        QStringLiteral("version.json"),
        "{\"SchemaVersion\": 1, \"Product\": \"Lumetra\", \"Platform\": \"linux-x64\", \"Version\": \"3\","
        " \"FirmwareFile\": \"firmware/fw.bin\"}");
    schema1.insert(QStringLiteral("releasenote.txt"), "notes");
    schema1.insert(QStringLiteral("firmware/fw.bin"), firmwareImage("KWB5", "2.4.0", 256));
    QTest::newRow("schema 1 firmware file without a version")
        << packageEntries(schema1) << "The Firmware component is missing its version.";
}

// Besides the message, a refusal must leave no files behind in the result, so a caller cannot go
// on with part of a refused package.
void UpdatePackageTest::refusedPackages()
{
    QFETCH(Entries, entries);
    QFETCH(QString, message);
    const UpdatePackageInfo info = UpdatePackageLoader::loadPackage(write(entries), QString());
    QVERIFY(!info.valid);
    QCOMPARE(info.errorMessage, message);
    QVERIFY(info.files.isEmpty());
}

// Packages that look unusual but must load. The present column lists paths that have to be in
// info.files, and absent lists paths that are in the archive but must be left out of the result.
void UpdatePackageTest::acceptedVariations_data()
{
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    QMap<QString, QByteArray> files = completePackageFiles();
    QByteArray crlf = manifestFor(files).replace("\n", "\r\n");
    const QByteArray lumetraDigest = sha256Hex(files.value(QStringLiteral("bin/Lumetra")));
    // Digests are compared without regard to case. Both replacements work on the manifest alone,
    // so the stored files and their true digests stay the same.
    crlf.replace(lumetraDigest, lumetraDigest.toUpper());
    // The two blanks in the search text tie it to the start of a path. The manifest line then
    // reads ./bin\Updrell and must still cover the entry stored as bin/Updrell.
    crlf.replace("  bin/Updrell", "  ./bin\\Updrell");
    Entries crlfEntries = packageEntries(files);
    crlfEntries.last().data = crlf;
    QTest::newRow("CR LF, upper-case digest, ./ and backslash in the manifest")
        << crlfEntries << QStringList{QStringLiteral("bin/Lumetra"), QStringLiteral("bin/Updrell")}
        << QStringList();

    // A file without a manifest line is no reason to refuse the package; it is just not carried.
    // Anything in info.files has therefore been checked against a digest, apart from the manifest
    // itself.
    Entries unlisted = packageEntries(files);
    unlisted.append(Entry{Root + QStringLiteral("/bin/unlisted.sh"), "rm -rf /"});
    QTest::newRow("unlisted file is never carried") << unlisted << QStringList{QStringLiteral("bin/Lumetra")}
                                                    << QStringList{QStringLiteral("bin/unlisted.sh")};

    for (const QString &path :
         {QStringLiteral("configuration/settings.ini"), QStringLiteral("bin/settings.ini")}) {
        Entries settings = packageEntries(files);
        // The declared digest is that of the word other, while the stored file holds different
        // text. For an ordinary file this would be a checksum mismatch; settings.ini in these two
        // folders is passed over and never reaches the result.
        settings.last().data = manifestFor(files) + manifestLine("other", path.toUtf8());
        // Inserting before the last entry keeps the manifest at the end. The manifest must be
        // replaced first, through last(), and the file added afterwards.
        settings.insert(settings.size() - 1, Entry{Root + QLatin1Char('/') + path, "[General]\n"});
        QTest::newRow(qPrintable(path + QStringLiteral(" with a wrong digest is accepted but never carried")))
            << settings << QStringList() << QStringList{path};
    }

    // All names change, the root folder's separator included, so the loader has to normalise them
    // before it can find the root or match the manifest. The result uses forward slashes again.
    Entries backslashes = packageEntries(files);
    for (Entry &entry : backslashes)
        entry.name.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QTest::newRow("stored with backslashes")
        << backslashes << QStringList{QStringLiteral("server/Tessorad")} << QStringList();

    // Info-ZIP's zip writes "UT" (times) and "ux" (owner) fields, the local "UT" longer than the
    // central one; python's zipfile carries what it is given, the same in both headers.
    const QByteArray localInfoZip = QByteArray::fromHex("55540900"
                                                        "03"
                                                        "5f3b6a65"
                                                        "603b6a65"
                                                        "75780b00"
                                                        "01"
                                                        "04"
                                                        "e8030000"
                                                        "04"
                                                        "e8030000");
    const QByteArray centralInfoZip = QByteArray::fromHex("55540500"
                                                          "03"
                                                          "5f3b6a65"
                                                          "75780b00"
                                                          "01"
                                                          "04"
                                                          "e8030000"
                                                          "04"
                                                          "e8030000");
    // The local field is 28 bytes long and the central one 24. A reader that skipped the local
    // header by the central length would begin 4 bytes too early and take the end of the extra
    // field for file data.
    Entries infoZip = packageEntries(files);
    for (Entry &entry : infoZip) {
        entry.localExtra = localInfoZip;
        entry.centralExtra = centralInfoZip;
    }
    QTest::newRow("Info-ZIP extra fields, local and central of different lengths")
        << infoZip << QStringList{QStringLiteral("bin/Lumetra"), QStringLiteral("firmware/fw.bin")}
        << QStringList();
    // With equal lengths in both headers, either one leads to the right place. This row shows that
    // the fields are skipped at all, while the rows around it show which length counts.
    Entries sameExtra = packageEntries(files);
    for (Entry &entry : sameExtra)
        entry.localExtra = entry.centralExtra = QByteArray::fromHex("feca0600"
                                                                    "0102030405") +
                                                "x";
    QTest::newRow("extra bytes in both headers")
        << sameExtra << QStringList{QStringLiteral("bin/Lumetra"), QStringLiteral("firmware/fw.bin")}
        << QStringList();
    // The name must survive the ZIP and the manifest unchanged. The row also shows that files
    // under configuration/ are carried in general and that the exception above concerns
    // settings.ini.
    QMap<QString, QByteArray> named = files;
    named.insert(QString::fromUtf8("configuration/Übersicht-说明.txt"), "notes");
    QTest::newRow("UTF-8 file name") << packageEntries(named)
                                     << QStringList{QString::fromUtf8("configuration/Übersicht-说明.txt")}
                                     << QStringList();
    // Six extra bytes are found in the local header, and the central directory says nothing of
    // them. Only the length in the local header leads to the start of the data.
    Entries localOnly = packageEntries(files);
    for (Entry &entry : localOnly)
        entry.localExtra = QByteArray::fromHex("feca0200"
                                               "abcd");
    QTest::newRow("extra field in the local header only")
        << localOnly << QStringList{QStringLiteral("bin/Lumetra"), QStringLiteral("firmware/fw.bin")}
        << QStringList();

    // Firmware alone needs neither variant, language nor architecture in schema 1, and no
    // installation marker, as there is no GUI. The ./ in front of the firmware path is accepted
    // and dropped.
    QMap<QString, QByteArray> schema1;
    schema1.insert(
        QStringLiteral("version.json"),
        "{\"SchemaVersion\": 1, \"Product\": \"Lumetra\", \"Platform\": \"linux-x64\", \"Version\": \"3\","
        " \"Firmware\": \"2.4.0\", \"FirmwareFile\": \"./firmware/fw.bin\"}");
    schema1.insert(QStringLiteral("releasenote.txt"), " \n\t");
    schema1.insert(QStringLiteral("firmware/fw.bin"), firmwareImage("KWB5", "2.4.0", 256));
    QTest::newRow("schema 1 firmware only needs no identity")
        << packageEntries(schema1) << QStringList{QStringLiteral("firmware/fw.bin")} << QStringList();
}

// Presence is checked for each row. The bytes are compared too when an entry's stored name ends in
// a slash and the path; names stored with backslashes do not, so for that row presence is what is
// checked.
void UpdatePackageTest::acceptedVariations()
{
    QFETCH(Entries, entries);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    const UpdatePackageInfo info = UpdatePackageLoader::loadPackage(write(entries), QString());
    QVERIFY2(info.valid, qPrintable(info.errorMessage));
    for (const QString &path : present)
        QVERIFY2(info.files.contains(path), qPrintable(path));
    // Each file is read from where its data begins, past the name and the extra field.
    for (const Entry &entry : entries)
        for (const QString &path : present)
            if (entry.name.endsWith(QLatin1Char('/') + path))
                QCOMPARE(info.files.value(path), entry.data);
    for (const QString &path : absent)
        QVERIFY2(!info.files.contains(path), qPrintable(path));
    // Applies to the schema 1 row, the one package here without a GUI. Its release notes hold
    // nothing but white space, and the loader puts this sentence in their place.
    if (!info.hasGui)
        QCOMPARE(info.releaseNotes, QStringLiteral("No release notes were provided by this package."));
}

// In each row one cap is too small for the complete package and the other two are 1 MiB, well out
// of the way. The message then tells which cap was applied.
void UpdatePackageTest::sizeCapsComeBeforeInflating_data()
{
    QTest::addColumn<qint64>("maxPackage");
    QTest::addColumn<qint64>("maxEntry");
    QTest::addColumn<qint64>("maxTotal");
    QTest::addColumn<QString>("message");
    QTest::newRow("package file") << qint64(1000) << qint64(1 << 20) << qint64(1 << 20)
                                  << "The update package is larger than 1000 B.";
    // 4095 divided by 1024 is 3.999, which prints as 4.0 KB. The text is rounded, the comparison
    // is not.
    QTest::newRow("one entry")
        << qint64(1 << 20) << qint64(4095) << qint64(1 << 20)
        << "The update package file Lumetra-9.9.9/firmware/fw.bin is larger than 4.0 KB.";
    // Each entry fits its own cap here, and only their sum goes over 4200 bytes. 4200 / 1024 is
    // 4.10, shown as 4.1 KB.
    QTest::newRow("all entries") << qint64(1 << 20) << qint64(1 << 20) << qint64(4200)
                                 << "The update package unpacks to more than 4.1 KB.";
}

void UpdatePackageTest::sizeCapsComeBeforeInflating()
{
    QFETCH(qint64, maxPackage);
    QFETCH(qint64, maxEntry);
    QFETCH(qint64, maxTotal);
    QFETCH(QString, message);
    UpdatePackageLoader::Limits limits;
    limits.maxPackageBytes = maxPackage;
    limits.maxEntryBytes = maxEntry;
    limits.maxTotalBytes = maxTotal;
    const UpdatePackageInfo info =
        UpdatePackageLoader::loadPackage(write(packageEntries(completePackageFiles())), QString(), limits);
    QVERIFY(!info.valid);
    QCOMPARE(info.errorMessage, message);
    // A refused package must not hand out firmware, even when the cap was broken by some other
    // entry.
    QVERIFY(info.firmwarePayload.isEmpty());
}

// A package exactly at every cap is still a package.
void UpdatePackageTest::capsAreInclusive()
{
    const Entries entries = packageEntries(completePackageFiles());
    const QString path = write(entries);
    // The caps for entries count unpacked bytes, so the sizes come from the entries' data. The
    // manifest is one of the entries and counts towards the total as well.
    qint64 largest = 0;
    qint64 total = 0;
    for (const Entry &entry : entries) {
        largest = qMax<qint64>(largest, entry.data.size());
        total += entry.data.size();
    }
    UpdatePackageLoader::Limits limits;
    // This cap concerns the archive as it lies on the disk, headers and directory included, and
    // not what it unpacks to.
    limits.maxPackageBytes = QFileInfo(path).size();
    limits.maxEntryBytes = largest;
    limits.maxTotalBytes = total;
    const UpdatePackageInfo info = UpdatePackageLoader::loadPackage(path, QString(), limits);
    QVERIFY2(info.valid, qPrintable(info.errorMessage));
}

void UpdatePackageTest::fileErrors()
{
    QCOMPARE(
        UpdatePackageLoader::loadPackage(m_dir.filePath(QStringLiteral("none.zip")), QString()).errorMessage,
        QStringLiteral("The selected update package does not exist."));
    // A folder exists but is not a file, and gets the same message as a path that leads nowhere.
    QCOMPARE(UpdatePackageLoader::loadPackage(m_dir.path(), QString()).errorMessage,
             QStringLiteral("The selected update package does not exist."));
    // The content is a good package; the name alone decides. The next check shows that the
    // extension may be in capitals.
    QCOMPARE(UpdatePackageLoader::loadPackage(
                 write(packageEntries(completePackageFiles()), QStringLiteral("p.tar")), QString())
                 .errorMessage,
             QStringLiteral("The update package must use the .zip extension."));
    QVERIFY(UpdatePackageLoader::loadPackage(
                write(packageEntries(completePackageFiles()), QStringLiteral("P.ZIP")), QString())
                .valid);
    QFile junk(m_dir.filePath(QStringLiteral("junk.zip")));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    // 4096 equal letters contain no ZIP record at all, so the right extension does not help.
    junk.write(QByteArray(4096, 'j'));
    // QFile buffers what is written. Closing it brings the bytes to the disk before the loader
    // opens the same path.
    junk.close();
    QCOMPARE(UpdatePackageLoader::loadPackage(junk.fileName(), QString()).errorMessage,
             QStringLiteral("The selected file is not a readable ZIP package."));

    // Bytes that no longer match the archive's own checksum are damage, not an empty file.
    const QString path = write(packageEntries(completePackageFiles()), QStringLiteral("damaged.zip"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // Finds the server file's text in the raw archive, which works because that entry is stored
    // without compression. Were it compressed, indexOf() would return -1 and the check below would
    // stop the test.
    const int at = bytes.indexOf("echo new server");
    QVERIFY(at > 0);
    // One letter changes and the length stays, so headers and sizes still agree. The ZIP checksum
    // is what differs, and it answers before the manifest's digest does.
    bytes[at] = 'E';
    // readAll() left the position at the end; without going back, the bytes would be appended.
    // Nothing has to be cut off, because the length is the same.
    file.seek(0);
    file.write(bytes);
    file.close();
    QCOMPARE(UpdatePackageLoader::loadPackage(path, QString()).errorMessage,
             QStringLiteral("The update package file Lumetra-9.9.9/server/Tessorad is damaged."));
}

// The accepted range runs from 256 bytes to 64 MiB, both included. 300 lies inside it and is still
// refused, so the range alone does not decide; 64 MiB + 256 is refused by the upper limit.
void UpdatePackageTest::firmwarePayloadSizes_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("valid");
    QTest::newRow("0") << qint64(0) << false;
    QTest::newRow("24") << qint64(24) << false;
    QTest::newRow("255") << qint64(255) << false;
    QTest::newRow("256") << qint64(256) << true;
    QTest::newRow("300") << qint64(300) << false;
    QTest::newRow("64 MiB") << qint64(67108864) << true;
    QTest::newRow("64 MiB + 256") << qint64(67108864 + 256) << false;
}

void UpdatePackageTest::firmwarePayloadSizes()
{
    QFETCH(qint64, size);
    QFETCH(bool, valid);
    QCOMPARE(UpdatePackageLoader::isValidFirmwarePayloadSize(size), valid);
}

// The hardware text is trimmed, its case is ignored, and a known beginning is enough: QEL4-B is
// found by QEL4. Unknown or empty hardware gives an empty magic.
void UpdatePackageTest::magicForHardware_data()
{
    QTest::addColumn<QString>("hardware");
    QTest::addColumn<QString>("magic");
    QTest::newRow("QEL4") << "QEL4-B"
                          << "KTD5";
    QTest::newRow("CRV0 lower case with blanks") << "  crv0.2 "
                                                 << "KWB5";
    QTest::newRow("J4") << "J4"
                        << "KTJ4";
    QTest::newRow("JW") << "jw1"
                        << "KTJW";
    QTest::newRow("7") << "7"
                       << "KTQ!";
    QTest::newRow("7 Rev.") << "7 rev.3"
                            << "KTQ!";
    // A 7 counts by itself or when followed by a revision, as in the row above. It is not a plain
    // prefix, or 70 would be taken for the same hardware.
    QTest::newRow("70") << "70"
                        << "";
    QTest::newRow("empty") << ""
                           << "";
}

void UpdatePackageTest::magicForHardware()
{
    QFETCH(QString, hardware);
    QFETCH(QString, magic);
    QCOMPARE(UpdatePackageLoader::firmwareMagicForHardware(hardware), magic);
}

// Loads one and the same package for different devices, so the hardware text is the only thing
// that varies.
void UpdatePackageTest::connectedHardwareIsCompared()
{
    const QString path = write(packageEntries(completePackageFiles()));
    QVERIFY(UpdatePackageLoader::loadPackage(path, QStringLiteral(" crv0.2 ")).valid);
    // The message shows the hardware trimmed but in the case it was given.
    QCOMPARE(UpdatePackageLoader::loadPackage(path, QStringLiteral(" QEL4 ")).errorMessage,
             QStringLiteral("Firmware magic KWB5 does not match connected hardware QEL4."));
    // Hardware that is not recognised has no magic to compare with. That is a mismatch, not a
    // reason to skip the check.
    QCOMPARE(UpdatePackageLoader::loadPackage(path, QStringLiteral("unknown")).errorMessage,
             QStringLiteral("Firmware magic KWB5 does not match connected hardware unknown."));
}

// What a package must say about itself depends on its schema. Schema 1 without a GUI needs
// nothing, schema 1 with a GUI needs variant and language but no architecture, and schema 2 needs
// all three even without a GUI.
void UpdatePackageTest::packageIdentity_data()
{
    QTest::addColumn<int>("schema");
    QTest::addColumn<bool>("gui");
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("architecture");
    QTest::addColumn<QString>("message");
    QTest::newRow("schema 1 without GUI") << 1 << false << ""
                                          << ""
                                          << ""
                                          << "";
    QTest::newRow("schema 1 GUI without architecture") << 1 << true << "standard"
                                                       << "cn"
                                                       << ""
                                                       << "";
    QTest::newRow("schema 1 GUI without language")
        << 1 << true << "standard"
        << ""
        << ""
        << "Update package is missing Package or Language identity.";
    QTest::newRow("schema 2 architecture in capitals") << 2 << false << "standard"
                                                       << "cn"
                                                       << "X86_64"
                                                       << "";
    QTest::newRow("schema 2 without architecture")
        << 2 << false << "standard"
        << "cn"
        << ""
        << "Update package is missing a supported Architecture identity.";
    QTest::newRow("schema 2 other variant")
        << 2 << true << "pro"
        << "cn"
        << "x86_64"
        << "Update package variant pro/cn does not match the installed standard/cn variant.";
}

void UpdatePackageTest::packageIdentity()
{
    QFETCH(int, schema);
    QFETCH(bool, gui);
    QFETCH(QString, variant);
    QFETCH(QString, language);
    QFETCH(QString, architecture);
    QFETCH(QString, message);
    // Starts with a leftover text, so the rows that succeed also prove that the message is cleared
    // and not just left alone.
    QString out = QStringLiteral("stale");
    // The installed architecture has blanks around it on purpose: it is trimmed like the package's
    // value. The installed variant comes from currentReleaseVariant(), which is why the mismatch
    // message speaks of standard/cn.
    const bool ok =
        UpdatePackageLoader::checkPackageIdentity(schema, gui, variant, language, architecture,
                                                  currentReleaseVariant(), QStringLiteral(" x86_64 "), &out);
    QCOMPARE(ok, message.isEmpty());
    QCOMPARE(out, message);
    // The message pointer may be left out. The answer must be the same without it.
    QCOMPARE(UpdatePackageLoader::checkPackageIdentity(schema, gui, variant, language, architecture,
                                                       currentReleaseVariant(), QStringLiteral("x86_64")),
             ok);
}

// The check and the normalising are separate, and their order matters. ././bin/x is unsafe as
// written but becomes bin/x when normalised first. The other unsafe paths stay unsafe, since
// normalising does not resolve .. or remove a leading slash.
void UpdatePackageTest::pathRules_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("unsafe");
    QTest::addColumn<QString>("normalised");
    QTest::newRow("plain") << "bin/Lumetra" << false << "bin/Lumetra";
    // Only backslashes and a leading ./ are rewritten. Doubled and trailing slashes are kept, so
    // two spellings that differ in them do not become equal.
    QTest::newRow("doubled slash") << "bin//Lumetra/" << false << "bin//Lumetra/";
    QTest::newRow("backslashes") << "bin\\Lumetra" << false << "bin/Lumetra";
    QTest::newRow("leading ./ twice") << "././bin/x" << true << "bin/x";
    QTest::newRow("..") << "a/../b" << true << "a/../b";
    QTest::newRow("backslash ..") << "a\\..\\b" << true << "a/../b";
    QTest::newRow("absolute") << "/etc" << true << "/etc";
    QTest::newRow("drive") << "c:x" << true << "c:x";
    QTest::newRow("empty") << "" << true << "";
    // Two dots count only when they make up a whole folder name, so a name that merely begins with
    // them is allowed.
    QTest::newRow("dots in a name") << "a/..b/c." << false << "a/..b/c.";
}

void UpdatePackageTest::pathRules()
{
    QFETCH(QString, path);
    QFETCH(bool, unsafe);
    QFETCH(QString, normalised);
    QCOMPARE(UpdatePackageLoader::isUnsafePackagePath(path), unsafe);
    QCOMPARE(UpdatePackageLoader::normalizePackagePath(path), normalised);
}

void UpdatePackageTest::releaseVariant()
{
    // Both outputs start with marker values, so the checks can tell a field that was written from
    // one that was left alone.
    ReleaseVariant variant{QStringLiteral("kept"), QStringLiteral("kept")};
    QString error = QStringLiteral("stale");
    QVERIFY(makeReleaseVariant(QStringLiteral("  STANDARD "), QStringLiteral("EN"), &variant, &error));
    QCOMPARE(variant.variant, QStringLiteral("standard"));
    QCOMPARE(variant.language, QStringLiteral("en"));
    QCOMPARE(error, QString());
    // The message quotes the variant as it was given, with its blank and its capital, while the
    // comparison uses the tidied form.
    QVERIFY(!makeReleaseVariant(QStringLiteral(" Pro"), QStringLiteral("cn"), &variant, &error));
    QCOMPARE(
        error,
        QStringLiteral(
            "Unsupported release variant ' Pro/cn'; expected standard/cn, standard/en, or standard/ru."));
    // The refused call asked for cn, and the language is still en from the call before. On failure
    // the caller's variant is not touched.
    QCOMPARE(variant.language, QStringLiteral("en"));
    QVERIFY(!makeReleaseVariant(QStringLiteral("standard"), QStringLiteral("de")));
    // Fixes the identity these tests run under. Several messages above name standard/cn as the
    // installed variant, so another value would break them as well.
    QCOMPARE(currentReleaseVariant().variant, QStringLiteral("standard"));
    QCOMPARE(currentReleaseVariant().language, QStringLiteral("cn"));
}

// Below 1024 the count is printed in whole bytes, above it with one decimal. The unit is chosen
// before rounding: 1048575 bytes are 1023.999 KB, still under one MB, and print as 1024.0 KB.
void UpdatePackageTest::byteSizes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("1023") << qint64(1023) << "1023 B";
    QTest::newRow("1024") << qint64(1024) << "1.0 KB";
    QTest::newRow("1536") << qint64(1536) << "1.5 KB";
    QTest::newRow("1048575") << qint64(1048575) << "1024.0 KB";
    QTest::newRow("1048576") << qint64(1048576) << "1.0 MB";
}

void UpdatePackageTest::byteSizes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(formatByteSize(bytes), text);
}

// Letters, digits, dots, blanks and dashes pass. Control characters, DEL, bytes beyond ASCII, the
// comma and the semicolon are refused wherever they stand in the field. An empty text is accepted.
void UpdatePackageTest::firmwareVersionText_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain") << QByteArray("2.4.0") << true;
    QTest::newRow("with a blank and a dash") << QByteArray("2.4.0 rc-1") << true;
    // Twenty characters fill the field completely, so there is no room for a closing NUL and the
    // reader must stop by length.
    QTest::newRow("twenty characters") << QByteArray("12345678901234567890") << true;
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("line feed") << QByteArray("9.9\nEVIL") << false;
    QTest::newRow("carriage return") << QByteArray("9.9\r") << false;
    QTest::newRow("tab") << QByteArray("9.9\t1") << false;
    QTest::newRow("comma") << QByteArray("9.9,EVIL") << false;
    QTest::newRow("semicolon") << QByteArray("9.9;*RST") << false;
    QTest::newRow("control character") << QByteArray("\x01") << false;
    QTest::newRow("DEL") << QByteArray("9\x7f") << false;
    QTest::newRow("Latin-1 letter") << QByteArray("9.9\xe9") << false;
    // The last byte of the field is read too.
    QTest::newRow("comma as the twentieth character") << QByteArray("1234567890123456789,") << false;
    QTest::newRow("line feed as the twentieth character") << QByteArray("1234567890123456789\n") << false;
    QTest::newRow("control character as the first") << QByteArray("\x7f.9") << false;
}

// The instrument answers with the version text of the image it runs: a text that would break
// its replies is refused in a package and in the installation's own firmware.
void UpdatePackageTest::firmwareVersionText()
{
    // Each version takes two routes, first inside a package and then as a loose image with
    // metadata beside it. The rule is the same for both and only the message differs.
    QFETCH(QByteArray, version);
    QFETCH(bool, accepted);
    // Shorter than a header, there is no version to read.
    QVERIFY(!UpdatePackageLoader::isValidFirmwareVersionText(QByteArray("KWB5") + version.left(19)));
    // 4096 bytes is an accepted size, so the version text is the only thing in question.
    // version.json goes on declaring 2.4.0, and the accepted rows show that the text in the image
    // need not be equal to it.
    const QByteArray image = firmwareImage("KWB5", version, 4096);
    const Entries entries =
        withFiles([&](QMap<QString, QByteArray> &f) { f[QStringLiteral("firmware/fw.bin")] = image; });
    const UpdatePackageInfo package = UpdatePackageLoader::loadPackage(write(entries), QString());
    QCOMPARE(package.errorMessage,
             accepted ? QString() : QStringLiteral("The firmware payload carries an invalid version text."));
    QCOMPARE(package.valid, accepted);

    // mkpath() also succeeds when the folder is already there, as it is from the second row on.
    QDir(m_dir.path()).mkpath(QStringLiteral("firmware"));
    QFile meta(m_dir.filePath(QStringLiteral("firmware/version.json")));
    QVERIFY(meta.open(QIODevice::WriteOnly | QIODevice::Truncate));
    meta.write("{\"Firmware\": \"2.4.0\", \"FirmwareFile\": \"fw.bin\"}");
    meta.close();
    QFile file(m_dir.filePath(QStringLiteral("firmware/fw.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(image);
    file.close();
    // The hardware has to be named and must fit KWB5. Without it a good image would be refused for
    // want of a device, and the accepted rows could not pass.
    const UpdatePackageInfo builtIn =
        UpdatePackageLoader::loadBuiltInFirmware(meta.fileName(), QStringLiteral("CRV0.2"));
    QCOMPARE(builtIn.errorMessage,
             accepted ? QString() : QStringLiteral("The built-in firmware carries an invalid version text."));
    QCOMPARE(builtIn.valid, accepted);
}

void UpdatePackageTest::damagedArchive_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("error");
    // The %1 is replaced by the name of the first entry, because the rows that use it damage that
    // entry. Rows with the other message harm the archive as a whole, and no single file can be
    // blamed.
    const QString damaged = QStringLiteral("The update package file %1 is damaged.");
    QTest::newRow("shorter than an end record") << "truncate"
                                                << "The selected file is not a readable ZIP package.";
    QTest::newRow("one disk of several") << "disk"
                                         << "The selected file is not a readable ZIP package.";
    QTest::newRow("local header signature") << "local signature" << damaged;
    QTest::newRow("stored sizes that differ") << "stored size" << damaged;
    QTest::newRow("more entries announced than listed") << "count"
                                                        << "The selected file is not a readable ZIP package.";
    QTest::newRow("local extra field past the end of the file") << "local extra" << damaged;
}

// Damage that no checksum sees: the archive's own structure is checked before its bytes are used.
void UpdatePackageTest::damagedArchive()
{
    QFETCH(QString, damage);
    QFETCH(QString, error);
    const Entries entries = packageEntries(completePackageFiles());
    const QString path = write(entries, QStringLiteral("structure.zip"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    if (damage == QLatin1String("truncate")) {
        // The end record of a ZIP takes at least 22 bytes, so 21 cannot hold one.
        bytes = bytes.left(21);
    } else if (damage == QLatin1String("disk")) {
        // The end record closes the archive, so the search runs from the back and cannot stop at
        // the same four bytes inside a file.
        const int end = bytes.lastIndexOf("PK\x05\x06");
        QVERIFY(end > 0);
        // The number of this disk is at offset 4 of the end record. Any value but 0 says that the
        // archive is one part of several.
        bytes[end + 4] = '\x01';
    } else if (damage == QLatin1String("local signature")) {
        // The first local header is at the very start of the file. The check keeps the next line
        // from altering something else.
        QVERIFY(bytes.startsWith("PK\x03\x04"));
        bytes[3] = '\x05';
    } else if (damage == QLatin1String("count")) {
        const int end = bytes.lastIndexOf("PK\x05\x06");
        QVERIFY(end > 0);
        // Offsets 8 and 10 hold the number of entries on this disk and in total. Both are raised,
        // so they still agree with each other and only counting the directory shows that one entry
        // is lacking.
        bytes[end + 8] = char(bytes.at(end + 8) + 1);
        bytes[end + 10] = char(bytes.at(end + 10) + 1);
    } else if (damage == QLatin1String("local extra")) {
        // Offsets 28 and 29 of a local header give the length of its extra field. Together they
        // now say 65535, which moves the start of the data beyond the end of this small archive.
        bytes[28] = '\xff';
        bytes[29] = '\xff';
    } else {
        // The first entry's compressed size in the central directory, one more than its size.
        const int directory = bytes.indexOf("PK\x01\x02");
        QVERIFY(directory > 0);
        // For an entry stored without compression the two sizes in the directory must be equal.
        // Offset 20 is the compressed one, and it is now one too large.
        bytes[directory + 20] = char(bytes.at(directory + 20) + 1);
    }
    // The truncated case is shorter than the file on the disk, so the old content has to go first.
    // Shrinking the file also takes the write position back to the start.
    QVERIFY(file.resize(0));
    file.write(bytes);
    file.close();
    // Only messages with a place for a name go through arg(); the others are compared as they
    // stand.
    QCOMPARE(UpdatePackageLoader::loadPackage(path, QString()).errorMessage,
             error.contains(QLatin1String("%1")) ? error.arg(entries.first().name) : error);
}

// A deflated entry whose first 64 KiB of compressed bytes inflate to exactly 64 KiB: output
// and input run out together, and the reader must still fetch the rest of the stream.
void UpdatePackageTest::deflateEndingOnAChunkBoundaryIsRead()
{
    static constexpr int Chunk = 64 * 1024;
    // 120000 bytes, so the stream is sure to continue after its first 64 KiB, even though the tail
    // is hardly larger packed than unpacked.
    QByteArray tail(120000, '\0');
    quint32 seed = 1;
    for (char &c : tail) {
        // A fixed seed gives the same bytes on each run, with the arithmetic wrapping at 32 bits.
        // The top byte is taken because the low bits of such a generator repeat after a short
        // time.
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 24);
    }
    const auto rawDeflate = [](const QByteArray &data, int level, int flush) {
        z_stream stream{};
        // The negative window size asks for raw deflate without the zlib header and checksum,
        // which is the form a ZIP entry holds.
        deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
        // deflateBound() is an estimate for a stream that is finished in one go. The extra 1024
        // bytes leave room for what a flush adds, so one call to deflate() is enough.
        QByteArray out(int(deflateBound(&stream, uLong(data.size()))) + 1024, '\0');
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
        stream.avail_in = uInt(data.size());
        stream.next_out = reinterpret_cast<Bytef *>(out.data());
        stream.avail_out = uInt(out.size());
        deflate(&stream, flush);
        out.truncate(int(stream.total_out));
        deflateEnd(&stream);
        return out;
    };
    // How many bytes a one-shot inflate of the first Chunk compressed bytes gives, and whether
    // the stream ended there.
    const auto inflatedPrefix = [](const QByteArray &stream, bool *ended) {
        z_stream z{};
        inflateInit2(&z, -MAX_WBITS);
        // Four chunks of room, far more than 64 KiB of input can give in this test. The input
        // therefore runs out first, and the count shows what that input yields.
        QByteArray out(4 * Chunk, '\0');
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.constData()));
        z.avail_in = uInt(qMin(stream.size(), Chunk));
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(out.size());
        *ended = inflate(&z, Z_SYNC_FLUSH) == Z_STREAM_END;
        const int produced = int(z.total_out);
        inflateEnd(&z);
        return produced;
    };
    QByteArray stream;
    QByteArray data;
    // Each further letter A adds one byte of output and next to nothing to the compressed size.
    // The first 64 KiB give 64 KiB when the letters make up for the packed head and the block
    // headers: if these took 20 bytes, 20 letters would do it. The exact figure depends on zlib's
    // output, so it is searched for and not written down.
    for (int run = 1; run < 4000; ++run) {
        const QByteArray head(run, 'A');
        // Two streams can be joined because the first ends with a sync flush: on a whole byte and
        // without a final block. The tail is made at level 0, refers to nothing before it and
        // carries the final block.
        const QByteArray candidate = rawDeflate(head, 9, Z_SYNC_FLUSH) + rawDeflate(tail, 0, Z_FINISH);
        bool ended = false;
        if (inflatedPrefix(candidate, &ended) == Chunk && !ended) {
            stream = candidate;
            data = head + tail;
            break;
        }
    }
    // When no length fits, the test fails here. Otherwise it would go on with an empty stream and
    // say nothing about the boundary.
    QVERIFY(!stream.isEmpty());

    QMap<QString, QByteArray> files = completePackageFiles();
    // The unpacked data goes in before the manifest is made, so the digest is that of the inflated
    // content.
    files.insert(QStringLiteral("lib/boundary.bin"), data);
    Entries entries = packageEntries(files);
    // Only the compressed form is exchanged for the prepared stream. The entry's data stays as it
    // was, so the loader must inflate the stream to exactly these bytes.
    for (Entry &entry : entries)
        if (entry.name.endsWith(QLatin1String("/lib/boundary.bin")))
            entry.deflated = stream;
    const UpdatePackageInfo info = UpdatePackageLoader::loadPackage(write(entries), QString());
    QVERIFY2(info.valid, qPrintable(info.errorMessage));
    QCOMPARE(info.files.value(QStringLiteral("lib/boundary.bin")), data);

    // The same entry cut short is damaged.
    for (Entry &entry : entries)
        if (entry.name.endsWith(QLatin1String("/lib/boundary.bin")))
            entry.deflated.chop(100);
    // The last 100 bytes of the stream are gone, so its final block cannot be completed. That has
    // to be reported as damage and not returned as a shorter file.
    const UpdatePackageInfo cut =
        UpdatePackageLoader::loadPackage(write(entries, QStringLiteral("cut.zip")), QString());
    QCOMPARE(cut.errorMessage,
             QStringLiteral("The update package file Lumetra-9.9.9/lib/boundary.bin is damaged."));
}

void UpdatePackageTest::builtInFirmware_data()
{
    QTest::addColumn<QByteArray>("metadata");
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<QString>("hardware");
    QTest::addColumn<QString>("message");
    // The blanks around the version are intended: the result must read 2.4.0. The image's path is
    // relative to the folder of the metadata file.
    const QByteArray good = "{\"Firmware\": \" 2.4.0 \", \"FirmwareFile\": \"images/fw.bin\"}";
    QTest::newRow("fits the hardware") << good << 256 << " CRV0.2 "
                                       << "";
    // A package may be loaded without a device, but built-in firmware may not. The image is still
    // read, as the test checks the magic for this row.
    QTest::newRow("no device") << good << 256 << ""
                               << "Connect a device to validate and use the built-in firmware.";
    QTest::newRow("other hardware") << good << 256 << "QEL4"
                                    << "Built-in firmware KWB5 is not compatible with hardware QEL4.";
    QTest::newRow("unknown hardware") << good << 256 << " x "
                                      << "Built-in firmware KWB5 is not compatible with hardware x.";
    QTest::newRow("300 bytes") << good << 300 << "CRV0"
                               << "The built-in firmware payload size is invalid.";
    QTest::newRow("24 bytes") << good << 24 << "CRV0"
                              << "The built-in firmware payload size is invalid.";
    // The word REQUIRED_VERSION stands for a version nobody filled in and is treated like an
    // absent one.
    QTest::newRow("placeholder version")
        << QByteArray("{\"Firmware\": \"REQUIRED_VERSION\", \"FirmwareFile\": \"images/fw.bin\"}") << 256
        << "CRV0"
        << "Built-in firmware metadata is missing required fields.";
    // A path that leaves the metadata's folder gets the same message as an absent field, and so
    // does the absolute path of the next row.
    QTest::newRow("image outside the folder")
        << QByteArray("{\"Firmware\": \"1\", \"FirmwareFile\": \"../fw.bin\"}") << 256 << "CRV0"
        << "Built-in firmware metadata is missing required fields.";
    QTest::newRow("absolute image") << QByteArray("{\"Firmware\": \"1\", \"FirmwareFile\": \"/etc/passwd\"}")
                                    << 256 << "CRV0"
                                    << "Built-in firmware metadata is missing required fields.";
    QTest::newRow("version as number")
        << QByteArray("{\"Firmware\": 2, \"FirmwareFile\": \"images/fw.bin\"}") << 256 << "CRV0"
        << "Built-in firmware metadata is missing required fields.";
    // An array is valid JSON, so the parser has no error to report and its text says just that.
    // The refusal is for not being an object.
    QTest::newRow("not JSON") << QByteArray("[1]") << 256 << "CRV0"
                              << "Invalid built-in firmware metadata: no error occurred";
    // The metadata is in order and the refusal comes from opening the image. The reason after the
    // colon is the system's own text for a file that does not exist.
    QTest::newRow("missing image") << QByteArray(
                                          "{\"Firmware\": \"1\", \"FirmwareFile\": \"images/none.bin\"}")
                                   << 256 << "CRV0"
                                   << "Unable to open built-in firmware: No such file or directory";
}

void UpdatePackageTest::builtInFirmware()
{
    QFETCH(QByteArray, metadata);
    QFETCH(int, imageSize);
    QFETCH(QString, hardware);
    QFETCH(QString, message);
    QDir(m_dir.path()).mkpath(QStringLiteral("firmware/images"));
    QFile meta(m_dir.filePath(QStringLiteral("firmware/version.json")));
    QVERIFY(meta.open(QIODevice::WriteOnly | QIODevice::Truncate));
    meta.write(metadata);
    meta.close();
    QFile image(m_dir.filePath(QStringLiteral("firmware/images/fw.bin")));
    QVERIFY(image.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Written for each row, even when the metadata points elsewhere or cannot be read, so an image
    // left by the previous row cannot influence the result.
    image.write(firmwareImage("KWB5", "2.4.0", imageSize));
    image.close();

    const UpdatePackageInfo info = UpdatePackageLoader::loadBuiltInFirmware(meta.fileName(), hardware);
    QCOMPARE(info.errorMessage, message);
    QCOMPARE(info.valid, message.isEmpty());
    // The path is filled in for refused firmware too, and here it is the metadata file and not the
    // image.
    QCOMPARE(info.packagePath, meta.fileName());
    if (info.valid) {
        QVERIFY(info.hasFirmware && !info.hasGui && !info.hasServer);
        QCOMPARE(info.firmwareVersion, QStringLiteral("2.4.0"));
        QCOMPARE(info.firmwareFile, QStringLiteral("images/fw.bin"));
        QCOMPARE(info.firmwareMagic, QStringLiteral("KWB5"));
        QCOMPARE(info.firmwarePayload.size(), imageSize);
        // There is no notes file for built-in firmware, so the sentence is made from the trimmed
        // version and the trimmed hardware name.
        QCOMPARE(info.releaseNotes, QStringLiteral("Built-in firmware 2.4.0 for hardware CRV0.2."));
        // Only the payload is handed over. Nothing is there to be staged, so the file list and the
        // root folder stay empty.
        QVERIFY(info.files.isEmpty() && info.rootDirectory.isEmpty());
    } else if (hardware.isEmpty()) {
        QCOMPARE(info.firmwareMagic, QStringLiteral("KWB5")); // read, though not usable
    }
    // A missing metadata file is named as the caller wrote it.
    QCOMPARE(UpdatePackageLoader::loadBuiltInFirmware(QStringLiteral("no/such/version.json"), hardware)
                 .errorMessage,
             QStringLiteral("Built-in firmware metadata does not exist: no/such/version.json"));
}

// Runs the tests without a GUI application, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(UpdatePackageTest)
#include "tst_updatepackage.moc"
