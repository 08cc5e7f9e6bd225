/*
 * Checks two ways of changing a settings file: setIniFileValue, which edits one key in the text,
 * and initializeSettingsFile, which creates, completes, migrates or seeds the file at start-up.
 * Each slot ending in _data fills a table, and the slot of the same name runs once per row,
 * fetching columns by name. init gives each run a new temporary directory, and cleanup drops it
 * together with the process-wide InstanceContext state. Most checks compare whole file contents,
 * so lost comments, moved lines or changed line endings fail too.
 */
#include "runtime/inieditor.h"
#include "runtime/instancecontext.h"
#include "runtime/settingsfiles.h"
#include "runtimetesthelpers.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace {

// Makes every write past the given size fail, as a full or failing disk would.
class FileSizeLimit
{
public:
    // SIGXFSZ is ignored before the limit drops, because its default action ends the process. With
    // the signal ignored, a write beyond the limit returns an error that the code under test has
    // to handle.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_previousSignal = std::signal(SIGXFSZ, SIG_IGN);
        // Lowers the soft limit and keeps the hard one: an unprivileged process cannot raise a
        // hard limit again, so the destructor could not restore it.
        const rlimit limited{bytes, m_saved.rlim_max};
        m_active = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    // Undoes the constructor in reverse: the limit goes up first, then the old signal handler
    // returns. The other order would leave a moment in which an oversized write could end the
    // process.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_previousSignal);
    }
    // False if setrlimit failed. A test has to check this first, since without the limit the write
    // it expects to fail would succeed.
    bool isActive() const { return m_active; }

private:
    rlimit m_saved{};
    void (*m_previousSignal)(int) = nullptr;
    bool m_active = false;
};

// Ends every line with a newline, the last one included: {"a=1", "[X]"} gives "a=1\n[X]\n". An
// empty list gives no bytes at all, which is how the "empty file" row gets its file.
QByteArray joinLines(const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += line.toUtf8() + '\n';
    return bytes;
}

// Reads the same resource that the tests pass to initializeSettingsFile, so expected contents
// follow it. Some tests also depend on its details: 18 newlines and the lines Theme=Dark and
// Language=zh_CN.
QByteArray defaultsBytes()
{
    return RuntimeTest::readFile(defaultSettingsResourcePath());
}

} // namespace

// Qt Test calls init and cleanup around each data row, but calls a _data slot before init. Those
// slots therefore must not use m_dir or the path helpers built on it.
class IniSettingsTest : public QObject
{
    Q_OBJECT

private:
    // Set from init to cleanup and null otherwise; the path helpers below dereference it without a
    // check.
    std::unique_ptr<QTemporaryDir> m_dir;

    QString appDir() const { return m_dir->path() + QStringLiteral("/bin"); }
    // Where initializeSettingsFile(appDir(), ...) keeps its file while no instance is initialized:
    // in a sibling of the bin directory, not inside it.
    QString target() const { return m_dir->path() + QStringLiteral("/configuration/settings.ini"); }
    // The place beside the application from which legacyMigration expects settings to be taken
    // over.
    QString legacy() const { return appDir() + QStringLiteral("/settings.ini"); }
    QStringList leftovers() const
    {
        // Names starting with a dot are listed only with QDir::Hidden. A missing directory also
        // gives an empty list, so the callers compare the target's contents first.
        return QDir(QFileInfo(target()).absolutePath())
            .entryList({QStringLiteral(".settings-*")}, QDir::Files | QDir::Hidden);
    }

private slots:
    // Creates bin but not configuration. Tests that need an existing target make that directory
    // themselves, while firstStartCopiesTheDefaults starts without it.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir().mkpath(appDir()));
    }

    // Runs after a failed check too. InstanceContext state is static, so an instance or root
    // override left behind would send later tests to a profile in a deleted directory.
    void cleanup()
    {
        InstanceContext::releaseAll();
        InstanceContext::setRootDirectoryOverride(QString());
        m_dir.reset();
    }

    // "before" and "after" are the complete file as lines. An empty group stands for the General
    // section, whose keys may sit above the first header.
    void editLines_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("empty file") << QStringList() << QStringLiteral("Device") << QStringLiteral("port")
                                    << QVariant(19542) << QStringList{"[Device]", "port=19542"};
        // The new key goes in front of [X]; appended at the end of the file it would belong to X.
        QTest::newRow("general before first header")
            << QStringList{"a=1", "[X]", "b=2"} << QString() << QStringLiteral("c") << QVariant("3")
            << QStringList{"a=1", "c=3", "[X]", "b=2"};
        // Once a General header exists, in any spelling, the new key joins that section instead of
        // going to the top of the file.
        QTest::newRow("general header in lower case")
            << QStringList{"[X]", "a=1", "[general]", "b=2"} << QString() << QStringLiteral("c")
            << QVariant("3") << QStringList{"[X]", "a=1", "[general]", "b=2", "c=3"};
        QTest::newRow("indent kept, blanks around the equals sign dropped")
            << QStringList{"[Device]", "  Port = 5"} << QStringLiteral("Device") << QStringLiteral("Port")
            << QVariant(6) << QStringList{"[Device]", "  Port=6"};
        // The settings reader matches keys and section names exactly (only "General" in any
        // spelling), and of duplicates the last one counts.
        QTest::newRow("key of another case is another key")
            << QStringList{"[Device]", "Port=5"} << QStringLiteral("Device") << QStringLiteral("port")
            << QVariant(6) << QStringList{"[Device]", "Port=5", "port=6"};
        QTest::newRow("section of another case is another section")
            << QStringList{"[device]", "port=5"} << QStringLiteral("Device") << QStringLiteral("port")
            << QVariant(6) << QStringList{"[device]", "port=5", "", "[Device]", "port=6"};
        // Keys in the file are unescaped before the comparison, so b%20c matches "b c". The edited
        // line is then written with the plain spelling.
        QTest::newRow("escaped key in the file")
            << QStringList{"[A]", "b%20c=1"} << QStringLiteral("A") << QStringLiteral("b c") << QVariant(2)
            << QStringList{"[A]", "b c=2"};
        QTest::newRow("comments are not keys")
            << QStringList{"[Device]", "; port=1", "#port=2"} << QStringLiteral("Device")
            << QStringLiteral("port") << QVariant(3)
            << QStringList{"[Device]", "; port=1", "#port=2", "port=3"};
        // The reader takes x=2 here, so changing x=1 instead would have no effect on the value
        // read.
        QTest::newRow("only the last duplicate")
            << QStringList{"[A]", "x=1", "x=2"} << QStringLiteral("A") << QStringLiteral("x") << QVariant(9)
            << QStringList{"[A]", "x=1", "x=9"};
        // Repeated [A] blocks count as one section, so the value in force is x=3 in the second
        // block. x=2 belongs to B and must not be touched.
        QTest::newRow("last duplicate in a repeated section")
            << QStringList{"[A]", "x=1", "[B]", "x=2", "[A]", "x=3", "y=4"} << QStringLiteral("A")
            << QStringLiteral("x") << QVariant(9)
            << QStringList{"[A]", "x=1", "[B]", "x=2", "[A]", "x=9", "y=4"};
        // A section reaches to the next header, so its trailing blank line stays where it is and
        // the new key follows it.
        QTest::newRow("new key after the blank line")
            << QStringList{"[A]", "x=1", "", "[B]"} << QStringLiteral("A") << QStringLiteral("y")
            << QVariant(2) << QStringList{"[A]", "x=1", "", "y=2", "[B]"};
        // A new section is set off by a blank line, except in an empty file, as the first row
        // shows.
        QTest::newRow("missing group appended")
            << QStringList{"z=9"} << QStringLiteral("G") << QStringLiteral("k") << QVariant(true)
            << QStringList{"z=9", "", "[G]", "k=true"};
        // Doubles are written in short form: 0.1 without rounding digits such as
        // 0.10000000000000001, and 45.0 in the next row as 45.
        QTest::newRow("double 0.1") << QStringList() << QString() << QStringLiteral("d") << QVariant(0.1)
                                    << QStringList{"d=0.1"};
        QTest::newRow("double 45") << QStringList() << QString() << QStringLiteral("d") << QVariant(45.0)
                                   << QStringList{"d=45"};
        // As a regular expression a.b would match axb and overwrite it; the key has to be compared
        // as plain text.
        QTest::newRow("dot matched literally") << QStringList{"axb=1"} << QString() << QStringLiteral("a.b")
                                               << QVariant(2) << QStringList{"axb=1", "a.b=2"};
    }

    void editLines()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, group);
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QStringList, after);
        const QString path = m_dir->path() + QStringLiteral("/sub/edit.ini");
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(RuntimeTest::writeFile(path, joinLines(before)));
        QVERIFY(setIniFileValue(path, group, key, value));
        QCOMPARE(QString::fromUtf8(RuntimeTest::readFile(path)), QString::fromUtf8(joinLines(after)));
    }

    void refusesLineBreaks_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // Written as it stands, this value would become three lines: last=/home/u, [Device] and
        // port=1, so setting one path would also set a device port.
        QTest::newRow("value adds a group") << QStringLiteral("Paths") << QStringLiteral("last")
                                            << QStringLiteral("/home/u\n[Device]\nport=1");
        QTest::newRow("value with carriage return")
            << QStringLiteral("Paths") << QStringLiteral("last") << QStringLiteral("a\rb=2");
        QTest::newRow("key adds a key")
            << QStringLiteral("Paths") << QStringLiteral("a\nb") << QStringLiteral("1");
        // Between the brackets of a header this gives the two lines [P] and [Q].
        QTest::newRow("group adds a group")
            << QStringLiteral("P]\n[Q") << QStringLiteral("a") << QStringLiteral("1");
    }

    // Refusal means two things: the call returns false, and the file keeps its bytes.
    void refusesLineBreaks()
    {
        QFETCH(QString, group);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QString path = m_dir->path() + QStringLiteral("/edit.ini");
        const QByteArray before("; keep\n[Paths]\nlast=/tmp\n");
        QVERIFY(RuntimeTest::writeFile(path, before));
        QVERIFY(!setIniFileValue(path, group, key, value));
        QCOMPARE(RuntimeTest::readFile(path), before);
    }

    // Checked against the settings reader itself: an accepted key reads back as that key with
    // its value and nothing else; a refused one leaves the file alone, and where marked, the
    // line it would have made reads back as something else.
    void keysReadBackAsWritten_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("accepted");
        // Matters for refused keys only. False there means the editor turns the key down but the
        // test makes no claim about how the reader would take the line.
        QTest::addColumn<bool>("misreads");
        QTest::newRow("plain") << QStringLiteral("port") << true << false;
        QTest::newRow("dot, dash, underscore") << QStringLiteral("a.b-c_d") << true << false;
        QTest::newRow("inner blank") << QStringLiteral("a b") << true << false;
        // The slash nests the key below the section, so it is looked up as Paths/Window/Size.
        QTest::newRow("subgroup") << QStringLiteral("Window/Size") << true << false;
        QTest::newRow("opens a header") << QStringLiteral("[Extra") << false << true;
        QTest::newRow("equals sign") << QStringLiteral("a=b") << false << true;
        // The reader trims blanks around a key, so " a" would come back as "a".
        QTest::newRow("leading blank") << QStringLiteral(" a") << false << true;
        QTest::newRow("trailing blank") << QStringLiteral("a ") << false << true;
        QTest::newRow("semicolon comment") << QStringLiteral(";a") << false << true;
        QTest::newRow("hash, a comment to the editor") << QStringLiteral("#a") << false << false;
        // In a key the settings reader turns a backslash into a slash, so a\b would come back as
        // a/b.
        QTest::newRow("backslash") << QStringLiteral("a\\b") << false << true;
        // The reader decodes %41 to A, so the key would come back as aA.
        QTest::newRow("percent escape") << QStringLiteral("a%41") << false << true;
        QTest::newRow("non-ascii") << QString::fromUtf8("caf\xc3\xa9") << false << true;
        QTest::newRow("leading slash") << QStringLiteral("/a") << false << false;
        QTest::newRow("double slash") << QStringLiteral("a//b") << false << false;
    }

    void keysReadBackAsWritten()
    {
        QFETCH(QString, key);
        QFETCH(bool, accepted);
        QFETCH(bool, misreads);
        const QString path = m_dir->path() + QStringLiteral("/keys.ini");
        const QByteArray before("; keep\n[Paths]\nlast=/tmp\n");
        QVERIFY(RuntimeTest::writeFile(path, before));
        // The bracket makes the "[Extra" row bite: the line becomes "[Extra=]", a complete section
        // header. For "a=b" the line "a=b=]" reads as key a with value "b=]".
        const QString value = QStringLiteral("]");
        QCOMPARE(setIniFileValue(path, QStringLiteral("Paths"), key, value), accepted);
        if (!accepted) {
            QCOMPARE(RuntimeTest::readFile(path), before);
            if (!misreads)
                return;
            // Builds by hand the line the editor refused, at the end of [Paths], to show that the
            // reader really misunderstands it.
            QVERIFY(RuntimeTest::writeFile(path, before + key.toUtf8() + '=' + value.toUtf8() + '\n'));
        }
        QSettings settings(path, QSettings::IniFormat);
        // Exactly two keys may exist, the old "last" and the new one. The count catches a line
        // that also yields another key, and the last check catches damage to the existing value.
        const bool readsBack =
            settings.value(QStringLiteral("Paths/") + key).toString() == value &&
            settings.allKeys().size() == 2 &&
            settings.value(QStringLiteral("Paths/last")).toString() == QStringLiteral("/tmp");
        // Serves both paths: an accepted key must read back, and a refused one that was written by
        // hand must not.
        QCOMPARE(readsBack, accepted);
    }

    void untouchedLinesKeepTheirBytes_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QString>("group");
        const QString device = QStringLiteral("Device");
        // \xe9, \xff and \xfe are not valid UTF-8 here, so decoding and re-encoding the whole file
        // would alter them. The edited line keeps its CRLF, while the last line, which had no
        // ending, gains a plain newline.
        QTest::newRow("latin-1 comment and value, crlf")
            << QByteArray("; caf\xe9\r\n[Device]\r\nname=\xff\xfe\r\nport=5\r\n[X]\r\ny=\xe9")
            << QByteArray("; caf\xe9\r\n[Device]\r\nname=\xff\xfe\r\nport=6\r\n[X]\r\ny=\xe9\n") << device;
        QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf[Device]\nport=5\n")
                                         << QByteArray("\xef\xbb\xbf[Device]\nport=6\n") << device;
        // Both the mark and the indent stay in front of the rewritten key. The empty group selects
        // the line above the first header, so port=1 under [Device] stays.
        QTest::newRow("byte order mark on the key line")
            << QByteArray("\xef\xbb\xbf  port=5\n[Device]\nport=1\n")
            << QByteArray("\xef\xbb\xbf  port=6\n[Device]\nport=1\n") << QString();
        // \xc3 announces a two-byte character, but \x28 cannot continue one. The new line must
        // still be added behind it without repairing it.
        QTest::newRow("new key after a broken line")
            << QByteArray("[Device]\nname=\xc3\x28\n") << QByteArray("[Device]\nname=\xc3\x28\nport=6\n")
            << device;
    }

    void untouchedLinesKeepTheirBytes()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(QString, group);
        const QString path = m_dir->path() + QStringLiteral("/bytes.ini");
        QVERIFY(RuntimeTest::writeFile(path, before));
        QVERIFY(setIniFileValue(path, group, QStringLiteral("port"), 6));
        // Compares raw bytes; decoded as UTF-8, different broken bytes could turn into the same
        // replacement character and look equal.
        QCOMPARE(RuntimeTest::readFile(path), after);
    }

    void failedWriteKeepsTheOldFile_data()
    {
        QTest::addColumn<bool>("bootstrap");
        QTest::newRow("line editor") << false;
        QTest::newRow("settings bootstrap") << true;
    }

    void failedWriteKeepsTheOldFile()
    {
        QFETCH(bool, bootstrap);
        QVERIFY(QDir().mkpath(QFileInfo(target()).absolutePath()));
        QByteArray before("; user settings\n[Device]\nport=5025\n");
        // Brings the file to 449 bytes, far above the limit of 128 set below, so a full rewrite
        // cannot fit. It is written before the limit applies.
        before += "[Notes]\ntext=" + QByteArray(400, 'n') + "\n";
        QVERIFY(RuntimeTest::writeFile(target(), before));

        bool written = true;
        QString error;
        {
            // The inner block ends the limit before the checks, because it covers every file the
            // process writes, including a test log.
            FileSizeLimit limit(128);
            QVERIFY(limit.isActive());
            written = bootstrap
                          ? initializeSettingsFile(appDir(), defaultSettingsResourcePath(), &error)
                          : setIniFileValue(target(), QStringLiteral("Device"), QStringLiteral("port"), 6000);
        }
        QVERIFY(!written);
        if (bootstrap)
            QVERIFY(error.startsWith(QStringLiteral("Cannot initialize settings file %1: ")
                                         .arg(QDir::toNativeSeparators(target()))));
        QCOMPARE(RuntimeTest::readFile(target()), before);
        // Lists all files, hidden ones too, so a temporary file left by the failed write is found
        // whatever its name, not just one matching leftovers().
        const QStringList files =
            QDir(QFileInfo(target()).absolutePath()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(files, QStringList{QStringLiteral("settings.ini")});
    }

    void firstStartCopiesTheDefaults()
    {
        RuntimeTest::MessageCapture capture;
        QString error;
        QVERIFY2(initializeSettingsFile(appDir(), defaultSettingsResourcePath(), &error), qPrintable(error));
        // Also shows that the defaults were really read: two failed reads that both gave nothing
        // would pass the next comparison.
        QCOMPARE(defaultsBytes().count('\n'), 18);
        QCOMPARE(RuntimeTest::readFile(target()), defaultsBytes());
        // Copying the whole file counts as zero added keys. The blank after the equals sign is
        // part of the logged text.
        QVERIFY(capture.contains(QStringLiteral("added_defaults= 0")));
        QVERIFY(leftovers().isEmpty());
    }

    void laterStartAddsOnlyMissingKeys()
    {
        QVERIFY(QDir().mkpath(QFileInfo(target()).absolutePath()));
        // Lacks two defaults, Theme in [General] and TargetTemperatureC in [RfuThermalControl].
        // Changed values, the extra key Custom and the second Language under [Update] must all
        // survive.
        const QStringList before{"; my comment",
                                 "[Device]",
                                 "port=5555",
                                 "addr=10.0.0.2",
                                 "Custom=1",
                                 "",
                                 "[General]",
                                 "Language=English",
                                 "StartupMode=Last",
                                 "",
                                 "[Update]",
                                 "PackageName=Lumetra",
                                 "Language=cn",
                                 "",
                                 "[RfuThermalControl]",
                                 "Enabled=true"};
        QVERIFY(RuntimeTest::writeFile(target(), joinLines(before)));
        {
            RuntimeTest::MessageCapture capture;
            QVERIFY(initializeSettingsFile(appDir(), defaultSettingsResourcePath()));
            QVERIFY(capture.contains(QStringLiteral("added_defaults= 2")));
        }
        QStringList after = before;
        // Theme lands directly before [Update], behind the blank line that ends [General], by the
        // same rule as in editLines.
        after.insert(after.indexOf(QStringLiteral("[Update]")), QStringLiteral("Theme=Dark"));
        // The default is carried over as text: 45.0 stays 45.0, whereas a double given to
        // setIniFileValue would be written as 45.
        after.append(QStringLiteral("TargetTemperatureC=45.0"));
        QCOMPARE(QString::fromUtf8(RuntimeTest::readFile(target())), QString::fromUtf8(joinLines(after)));
        QVERIFY(leftovers().isEmpty());

        // Complete now: the next start writes nothing.
        RuntimeTest::MessageCapture capture;
        QVERIFY(initializeSettingsFile(appDir(), defaultSettingsResourcePath()));
        // The missing log message stands for "nothing written"; the capture is a new one, so the
        // message from the first start cannot count.
        QVERIFY(!capture.contains(QStringLiteral("[Settings] initialized")));
    }

    void legacyMigration_data()
    {
        QTest::addColumn<QByteArray>("targetBytes");
        QTest::addColumn<bool>("migrated");
        QByteArray crlf = defaultsBytes();
        // Differs from the defaults in line endings alone, which must still count as untouched.
        crlf.replace("\n", "\r\n");
        QByteArray edited = defaultsBytes();
        // Swaps one letter and keeps the length, so comparing sizes would not notice the user's
        // change.
        edited.replace("Theme=Dark", "Theme=Dork");
        QTest::newRow("untouched defaults with CRLF") << crlf << true;
        QTest::newRow("defaults edited in one byte") << edited << false;
    }

    // Old settings replace the target only while it still holds plain defaults. An edited target
    // wins and keeps its bytes.
    void legacyMigration()
    {
        QFETCH(QByteArray, targetBytes);
        QFETCH(bool, migrated);
        QVERIFY(QDir().mkpath(QFileInfo(target()).absolutePath()));
        QVERIFY(RuntimeTest::writeFile(target(), targetBytes));
        const QByteArray legacyBytes("[Device]\nport=7777\n");
        QVERIFY(RuntimeTest::writeFile(legacy(), legacyBytes));
        RuntimeTest::MessageCapture capture;
        QVERIFY(initializeSettingsFile(appDir(), defaultSettingsResourcePath()));
        const QByteArray result = RuntimeTest::readFile(target());
        if (migrated) {
            QVERIFY(capture.contains(QStringLiteral("migrated_from= ") + legacy()));
            QSettings settings(target(), QSettings::IniFormat);
            QCOMPARE(settings.value(QStringLiteral("Device/port")).toString(), QStringLiteral("7777"));
            // The old file has just a port, so this value shows that migration also fills in the
            // missing defaults.
            QCOMPARE(settings.value(QStringLiteral("RfuThermalControl/TargetTemperatureC")).toString(),
                     QStringLiteral("45.0"));
        } else {
            QCOMPARE(result, targetBytes);
        }
        // Holds for both rows: migration copies from the old file and leaves it in place.
        QCOMPARE(RuntimeTest::readFile(legacy()), legacyBytes);
    }

    void unreadableSourceIsReported()
    {
        QVERIFY(QDir().mkpath(QFileInfo(target()).absolutePath()));
        // The section header has no closing bracket. Such a file must be reported and kept, not
        // replaced by defaults.
        const QByteArray broken("[Device\nport=1\n");
        QVERIFY(RuntimeTest::writeFile(target(), broken));
        QString error;
        QVERIFY(!initializeSettingsFile(appDir(), defaultSettingsResourcePath(), &error));
        // The path appears twice, first with native separators and then as target() returns it.
        QCOMPARE(error,
                 QStringLiteral(
                     "Cannot initialize settings file %1: Existing settings are unreadable or invalid: %2")
                     .arg(QDir::toNativeSeparators(target()), target()));
        QCOMPARE(RuntimeTest::readFile(target()), broken);
    }

    void newDeviceProfileIsSeeded()
    {
        QVERIFY(QDir().mkpath(QFileInfo(target()).absolutePath()));
        // Language stands above the first header and so belongs to General. This shared file is
        // the source from which the new profile is seeded.
        QVERIFY(RuntimeTest::writeFile(target(), "Language=English\n[Device]\nport=1\n"));
        // Set before initialize so that the profile is placed inside the temporary directory.
        InstanceContext::setRootDirectoryOverride(m_dir->path() + QStringLiteral("/data"));
        QVERIFY(InstanceContext::initialize(QStringLiteral("SN-9"), QStringLiteral("tcp")));
        const QString profileFile = InstanceContext::settingsFilePath();
        QCOMPARE(resolveSettingsFilePath(appDir()), profileFile);

        RuntimeTest::MessageCapture capture;
        QString error;
        QVERIFY2(initializeSettingsFile(appDir(), defaultSettingsResourcePath(), &error), qPrintable(error));
        // One key is taken over, Language; the port=1 of the shared file is not, and the expected
        // bytes keep the port from the defaults.
        QVERIFY(capture.contains(QStringLiteral("seeded_keys= 1")));
        QByteArray expected = defaultsBytes();
        expected.replace("Language=zh_CN", "Language=English");
        QCOMPARE(RuntimeTest::readFile(profileFile), expected);
    }
};

// The initializer runs during static initialization, so linking this file is enough to register
// the class. The moc include below is needed because a class with Q_OBJECT is defined in a source
// file.
static const bool iniSettingsTestRegistered = registerRuntimeTest<IniSettingsTest>();

#include "tst_inisettings.moc"
