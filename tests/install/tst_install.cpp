// What a user gets from `cmake --install`: the installation tree, Ventrik's unit, and a halyard
// that outside C programs build against (pkg-config and find_package) and reach the server with.
#include "tessoradfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int ProcessWaitMs = 300000; // upper bound only: installs and compiles on a loaded machine

struct Run
{
    // Keeps -1 unless the process ends normally, so a program that does not start, runs out of
    // time or crashes can never pass a check for exit code 0.
    int exitCode = -1;
    QByteArray output;
};

// Runs one program to its end and returns its exit code with everything it printed. It does not
// fail the test itself: callers check exitCode and show output as the failure message. The time
// limit applies to the start and to the run separately.
Run runProcess(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
               const QString &workDir = QString())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // Standard error is merged into the output, so a compiler's or installer's complaint appears
    // in the message of the failed check.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // With no folder given, the program inherits the test's own working directory.
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.start(program, arguments);
    Run run;
    if (!process.waitForStarted(ProcessWaitMs) || !process.waitForFinished(ProcessWaitMs)) {
        // The second wait collects the killed process before its remaining output is read. The
        // return below leaves exitCode at -1.
        process.kill();
        process.waitForFinished();
        run.output = process.readAll() + "\n(" + program.toLocal8Bit() + " did not finish)";
        return run;
    }
    run.output = process.readAll();
    // QProcess::exitCode means something only after a normal exit, so a crash is turned into -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// The environment of a user shell: nothing of the build tree's library paths.
QProcessEnvironment cleanEnvironment()
{
    // Starts from the full system environment, so PATH and HOME stay usable. Only the three
    // variables that could lead a program or a build to libraries outside the prefix are dropped.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    env.remove(QStringLiteral("PKG_CONFIG_PATH"));
    env.remove(QStringLiteral("CMAKE_PREFIX_PATH"));
    return env;
}

} // namespace

// Installs once into a temporary prefix in initTestCase; the other tests only look at that tree,
// run programs from it or build against it.
class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installationTree_data();
    void installationTree();
    void installedProgramsPrintHelp_data();
    void installedProgramsPrintHelp();
    void ventrikUnit();
    void outsideProgramOpensSession_data();
    void outsideProgramOpensSession();

private:
    QString prefixPath(const QString &relative) const
    {
        return m_prefix.path() + QLatin1Char('/') + relative;
    }

    // The installed tree and the scratch space are separate folders, so build output never mixes
    // with what was installed. Both are removed when the test object is destroyed.
    QTemporaryDir m_prefix;
    QTemporaryDir m_work;
};

// Qt Test runs this before the other slots and skips them if it fails, so no test meets a missing
// or partly installed prefix.
void TestInstall::initTestCase()
{
    QVERIFY(m_prefix.isValid());
    QVERIFY(m_work.isValid());
    const Run install = runProcess(QStringLiteral(LUMETRA_CMAKE_COMMAND),
                                   {QStringLiteral("--install"), QStringLiteral(LUMETRA_BUILD_DIR),
                                    QStringLiteral("--prefix"), m_prefix.path()},
                                   cleanEnvironment());
    QVERIFY2(install.exitCode == 0, install.output.constData());
}

// Rows with executable set to false are checked for existence alone, which lets folders such as
// configuration and firmware share the table with files.
void TestInstall::installationTree_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");
    QTest::newRow("Lumetra") << QStringLiteral("bin/Lumetra") << true;
    QTest::newRow("Updrell") << QStringLiteral("bin/Updrell") << true;
    QTest::newRow("Ventrik") << QStringLiteral("bin/Ventrik") << true;
    QTest::newRow("Tessorad") << QStringLiteral("server/Tessorad") << true;
    QTest::newRow("halyard") << QStringLiteral("lib/libhalyard.so") << false;
    QTest::newRow("visa") << QStringLiteral("lib/liblumetra_visa.so") << false;
    QTest::newRow("presentation") << QStringLiteral("lib/libpresentation.so") << false;
    QTest::newRow("configuration") << QStringLiteral("configuration") << false;
    QTest::newRow("firmware") << QStringLiteral("firmware") << false;
    QTest::newRow("header") << QStringLiteral("include/halyard/halyard.h") << false;
    QTest::newRow("export header") << QStringLiteral("include/halyard/halyard_export.h") << false;
    QTest::newRow("pkg-config") << QStringLiteral("lib/pkgconfig/halyard.pc") << false;
    QTest::newRow("cmake package") << QStringLiteral("lib/cmake/halyard/halyardConfig.cmake") << false;
    QTest::newRow("cmake version") << QStringLiteral("lib/cmake/halyard/halyardConfigVersion.cmake") << false;
    QTest::newRow("ventrik unit") << QStringLiteral("lib/systemd/system/ventrik.service") << false;
}

void TestInstall::installationTree()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    // QFileInfo follows symbolic links, so a library name that links to a versioned file passes,
    // while a link whose target was not installed counts as missing.
    const QFileInfo info(prefixPath(path));
    QVERIFY2(info.exists(), qPrintable(path));
    if (executable)
        QVERIFY2(info.isFile() && info.isExecutable(), qPrintable(path));
}

void TestInstall::installedProgramsPrintHelp_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("Updrell") << QStringLiteral("bin/Updrell");
    QTest::newRow("Ventrik") << QStringLiteral("bin/Ventrik");
    QTest::newRow("Tessorad") << QStringLiteral("server/Tessorad");
}

// Started from the prefix with a clean environment: the programs find their libraries there.
void TestInstall::installedProgramsPrintHelp()
{
    QFETCH(QString, program);
    QProcessEnvironment env = cleanEnvironment();
    // The offscreen platform lets a program that creates a GUI application start on a machine
    // without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Runs in the scratch folder, so nothing is found by a path relative to the directory the test
    // was started in.
    const Run help = runProcess(prefixPath(program), {QStringLiteral("--help")}, env, m_work.path());
    QVERIFY2(help.exitCode == 0, help.output.constData());
    QVERIFY2(help.output.contains("Usage:"), help.output.constData());
}

// Reads the installed unit as plain text lines. The paths in it must carry the prefix given at
// install time, not one fixed when the build was configured.
void TestInstall::ventrikUnit()
{
    QFile file(prefixPath(QStringLiteral("lib/systemd/system/ventrik.service")));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    const QString ventrik = prefixPath(QStringLiteral("bin/Ventrik"));
    // Returns the text after "key=" on the first matching line, or an empty string when there is
    // none. For "Type=notify" and the key "Type", mid(5) gives "notify". As the equals sign is
    // part of the match, ExecStart does not pick up a line such as ExecStartPre=.
    auto value = [&lines](const QString &key) {
        for (const QString &line : lines)
            if (line.startsWith(key + QLatin1Char('=')))
                return line.mid(key.size() + 1);
        return QString();
    };
    QCOMPARE(value(QStringLiteral("Type")), QStringLiteral("notify"));
    QVERIFY(!value(QStringLiteral("WatchdogSec")).isEmpty());
    // The socket's folder is the runtime directory systemd creates and removes.
    QCOMPARE(value(QStringLiteral("RuntimeDirectory")), QStringLiteral("lumetra-rfu"));
    // The trailing space makes the whole program path match and requires that arguments follow it.
    QVERIFY(value(QStringLiteral("ExecStart")).startsWith(ventrik + QLatin1Char(' ')));
    QVERIFY(value(QStringLiteral("ExecStart")).contains(QLatin1String("--socket /run/lumetra-rfu/fan.sock")));
    // systemd runs ExecStopPost after the service has stopped, also when it failed, so --safe-once
    // is run even if the main process died.
    const QString stop = value(QStringLiteral("ExecStopPost"));
    QVERIFY(stop.startsWith(ventrik + QLatin1Char(' ')));
    QVERIFY(stop.contains(QLatin1String("--safe-once")));
}

void TestInstall::outsideProgramOpensSession_data()
{
    QTest::addColumn<bool>("viaCMake");
    QTest::newRow("pkg-config") << false;
    QTest::newRow("find_package") << true;
}

// Builds the probe the way the row asks for, then starts the installed server and lets the probe
// open a session with it. Both ways must leave an executable named halyard_probe in buildDir.
void TestInstall::outsideProgramOpensSession()
{
    QFETCH(bool, viaCMake);
    const QString probeDir = QStringLiteral(LUMETRA_PROBE_DIR);
    // Each row gets its own build folder, so neither can pass with the other's executable.
    const QString buildDir =
        m_work.path() + (viaCMake ? QStringLiteral("/cmake") : QStringLiteral("/pkgconfig"));
    QVERIFY(QDir().mkpath(buildDir));
    QProcessEnvironment env = cleanEnvironment();
    QString probe;
    if (viaCMake) {
        // CMAKE_PREFIX_PATH is the only hint to the installed package: cleanEnvironment has
        // dropped the variable of that name, and it is passed here as a cache entry.
        QStringList arguments{QStringLiteral("-S"),
                              probeDir,
                              QStringLiteral("-B"),
                              buildDir,
                              QStringLiteral("-G"),
                              QStringLiteral(LUMETRA_CMAKE_GENERATOR),
                              QStringLiteral("-DCMAKE_PREFIX_PATH=") + m_prefix.path()};
        // LUMETRA_PROBE_CFLAGS must be a string literal, since it is joined to its neighbours at
        // compile time. When it is empty the option is left out.
        if (!QByteArray(LUMETRA_PROBE_CFLAGS).isEmpty())
            arguments << QStringLiteral("-DCMAKE_C_FLAGS=" LUMETRA_PROBE_CFLAGS);
        const Run configure = runProcess(QStringLiteral(LUMETRA_CMAKE_COMMAND), arguments, env);
        QVERIFY2(configure.exitCode == 0, configure.output.constData());
        const Run build =
            runProcess(QStringLiteral(LUMETRA_CMAKE_COMMAND), {QStringLiteral("--build"), buildDir}, env);
        QVERIFY2(build.exitCode == 0, build.output.constData());
        probe = buildDir + QStringLiteral("/halyard_probe");
    } else {
        // Added to the clean environment, so pkg-config searches the prefix before its default
        // folders.
        env.insert(QStringLiteral("PKG_CONFIG_PATH"), prefixPath(QStringLiteral("lib/pkgconfig")));
        // The argument "sh" after the script becomes $0 and the source path becomes $1, quoted so
        // that a path with spaces stays one word. The pkg-config output is left unquoted because
        // the shell has to split it into separate flags. The relative output name lands in
        // buildDir, the working directory.
        const Run build =
            runProcess(QStringLiteral("/bin/sh"),
                       {QStringLiteral("-c"),
                        QStringLiteral("cc " LUMETRA_PROBE_CFLAGS
                                       " -o halyard_probe \"$1\" $(pkg-config --cflags --libs halyard)"),
                        QStringLiteral("sh"), probeDir + QStringLiteral("/halyard_probe.c")},
                       env, buildDir);
        QVERIFY2(build.exitCode == 0, build.output.constData());
        probe = buildDir + QStringLiteral("/halyard_probe");
    }
    QVERIFY(QFileInfo(probe).isExecutable());

    // The installed server, so the prefix is tried as a whole.
    qputenv("TESSORAD_BIN", prefixPath(QStringLiteral("server/Tessorad")).toLocal8Bit());
    // The fixture lives until the end of the function, so it outlasts the probe's session.
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // No library path is set here, so the probe has to find the installed shared library by what
    // its link step recorded or by the system's defaults.
    const Run session =
        runProcess(probe, {server.host(), QString::number(server.port())}, cleanEnvironment());
    // Exit code 0 also covers vna_close, as the probe returns 1 when closing fails.
    QVERIFY2(session.exitCode == 0, session.output.constData());
    QVERIFY2(session.output.contains("open=1"), session.output.constData());
    QVERIFY2(session.output.contains("model="), session.output.constData());
}

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
