// The suite's runner gives a failed test a second try and names, at the end of the run, the tests
// that passed only then; its exit code stays the one ctest gives. The layer check holds the tests
// to the layers they test.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Both tests run real scripts as child processes through run() and judge them by exit code and
// merged output. The retry test shares one scratch CMake project, configured once in
// initTestCase(), so its rows must reset what the previous run left there. The layer test builds a
// fresh tree for each row and needs nothing from the project but a working directory.
class TestScriptsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secondTriesAreNamed_data();
    void secondTriesAreNamed();
    void layerCheckCoversTests_data();
    void layerCheckCoversTests();

private:
    // Runs program in the scratch project's build folder, with ctest found first on the path.
    int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr);

    // Deleted with the test object. It is also the working directory of each run(), and m_build
    // lies inside it, so nothing lands in the source tree.
    QTemporaryDir m_dir;
    QString m_build;
};

void TestScriptsTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // "flaky" fails on its first run only (its marker is removed before each case).
    QFile list(m_dir.filePath(QStringLiteral("CMakeLists.txt")));
    QVERIFY(list.open(QIODevice::WriteOnly));
    // The language NONE means cmake looks for no compiler. ctest runs "flaky" in the build folder:
    // its first run finds no marker, creates it and exits 1; its second run finds it and passes.
    list.write("cmake_minimum_required(VERSION 3.16)\n"
               "project(scratch NONE)\n"
               "enable_testing()\n"
               "add_test(NAME flaky COMMAND sh -c \"[ -e marker ] || { touch marker; exit 1; }\")\n"
               "add_test(NAME steady COMMAND true)\n"
               "add_test(NAME broken COMMAND false)\n");
    // Closing flushes the buffered text; cmake runs as another process and would otherwise read an
    // incomplete list.
    list.close();
    m_build = m_dir.filePath(QStringLiteral("build"));
    QByteArray output;
    QCOMPARE(run(QStringLiteral(LUMETRA_CMAKE_COMMAND),
                 {QStringLiteral("-S"), m_dir.path(), QStringLiteral("-B"), m_build}, &output),
             0);
}

// Returns the program's exit code, or -1 when it did not start, crashed or ran over two minutes.
// On the early return for a start failure or timeout, output is left as the caller passed it.
int TestScriptsTest::run(const QString &program, const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The folder goes in front of the inherited path, so a script that calls ctest by name gets
    // the same ctest that the plain run is given by its full path.
    environment.insert(QStringLiteral("PATH"),
                       QFileInfo(QStringLiteral(LUMETRA_CTEST_COMMAND)).absolutePath() + QLatin1Char(':') +
                           environment.value(QStringLiteral("PATH")));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(m_dir.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000)) {
        process.kill();
        // Waits for the killed process to end, so that the QProcess is not destroyed with its
        // child still running.
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void TestScriptsTest::secondTriesAreNamed_data()
{
    QTest::addColumn<QString>("tests"); // ctest's -R
    QTest::addColumn<QStringList>("named");
    QTest::newRow("flaky beside a broken one")
        << "flaky|steady|broken" << QStringList{QStringLiteral("flaky")};
    // "steady" and "broken" must not be named in any row: one passes at once, the other fails both
    // tries.
    QTest::newRow("flaky alone") << "flaky|steady" << QStringList{QStringLiteral("flaky")};
    QTest::newRow("nothing flaky") << "steady|broken" << QStringList();
}

void TestScriptsTest::secondTriesAreNamed()
{
    QFETCH(QString, tests);
    QFETCH(QStringList, named);
    const QString marker = m_build + QStringLiteral("/marker");
    const QStringList arguments = {QStringLiteral("--test-dir"), m_build, QStringLiteral("-R"), tests};

    QFile::remove(marker);
    // The reference: ctest itself, allowed two tries, on the same tests. The script must end with
    // this same code.
    const int plain =
        run(QStringLiteral(LUMETRA_CTEST_COMMAND),
            arguments + QStringList{QStringLiteral("--repeat"), QStringLiteral("until-pass:2")});
    // The plain run left the marker behind. If it stayed, "flaky" would pass the script's first
    // try and there would be nothing to name.
    QFile::remove(marker);
    QByteArray output;
    const int code = run(QStringLiteral(LUMETRA_SOURCE_DIR "/tools/ctest-retry.sh"), arguments, &output);
    QCOMPARE(code, plain);
    // Equal codes could also come from two runs that failed alike, so the code is tied to the row
    // as well: "flaky|steady" must give 0, a pattern with "broken" must not.
    QCOMPARE(code == 0, !tests.contains(QLatin1String("broken")));

    const QString heading = QStringLiteral("Passed only on their second try (flaky, to be looked at):");
    const QString text = QString::fromUtf8(output);
    const int at = text.lastIndexOf(heading);
    QCOMPARE(at >= 0, !named.isEmpty());
    if (named.isEmpty())
        return;
    QStringList listed;
    // Everything after the last heading counts as the list, so a further line printed below the
    // names would fail the comparison too.
    for (const QString &line : text.mid(at + heading.size()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        listed << line.trimmed();
    QCOMPARE(listed, named);
}

void TestScriptsTest::layerCheckCoversTests_data()
{
    QTest::addColumn<QString>("file"); // written into a scratch tree with the one include
    QTest::addColumn<QString>("include");
    QTest::addColumn<bool>("refused");
    QTest::newRow("core test, core header") << "tests/core/traces/tst_a.cpp"
                                            << "traces/a.h" << false;
    QTest::newRow("core test, window header") << "tests/core/traces/tst_a.cpp"
                                              << "display/w.h" << true;
    QTest::newRow("core test, worker header") << "tests/core/traces/tst_a.cpp"
                                              << "device/k.h" << true;
    QTest::newRow("helper beside a core test, window header") << "tests/core/traces/helper.h"
                                                              << "display/w.h" << true;
    QTest::newRow("window test, core header") << "tests/window/display/tst_b.cpp"
                                              << "traces/a.h" << false;
    QTest::newRow("core test, core fixture") << "tests/core/traces/tst_a.cpp"
                                             << "cf.h" << false;
    QTest::newRow("core test, window fixture") << "tests/core/traces/tst_a.cpp"
                                               << "wf.h" << true;
    QTest::newRow("window test, window fixture") << "tests/window/display/tst_b.cpp"
                                                 << "wf.h" << false;
    QTest::newRow("core test, test of the window") << "tests/core/traces/tst_a.cpp"
                                                   << "../../window/display/wt.h" << true;
    QTest::newRow("plain fixture, core header") << "tests/support/plain.h"
                                                << "traces/a.h" << true;
    QTest::newRow("core fixture, window header") << "tests/support/core/cf.h"
                                                 << "display/w.h" << true;
}

void TestScriptsTest::layerCheckCoversTests()
{
    QFETCH(QString, file);
    QFETCH(QString, include);
    QFETCH(bool, refused);
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    // True only if the folder was made, the file opened and all bytes were accepted. The file
    // closes when the lambda returns, so the checker finds it complete.
    const auto write = [&tree](const QString &path, const QByteArray &text) {
        QFile out(tree.filePath(path));
        return QDir(tree.path()).mkpath(QFileInfo(path).path()) && out.open(QIODevice::WriteOnly) &&
               out.write(text) == text.size();
    };
    // QFile::copy creates no folders, so the target folder has to exist first.
    QVERIFY(QDir(tree.path()).mkpath(QStringLiteral("tools")));
    QVERIFY(QFile::copy(QStringLiteral(LUMETRA_SOURCE_DIR "/tools/check-layers.py"),
                        tree.filePath(QStringLiteral("tools/check-layers.py"))));
    // Each path used in the table exists in each tree, without an include of its own. The row then
    // overwrites one file, so a refusal can only come from that file's include.
    for (const char *path :
         {"app/core/traces/a.h", "app/worker/device/k.h", "app/window/display/w.h", "tests/support/plain.h",
          "tests/support/core/cf.h", "tests/support/window/wf.h", "tests/window/display/wt.h",
          "tests/core/traces/tst_a.cpp", "tests/core/traces/helper.h", "tests/window/display/tst_b.cpp"})
        QVERIFY(write(QString::fromLatin1(path), "#pragma once\n"));
    QVERIFY(write(file, "#include \"" + include.toUtf8() + "\"\n"));

    QByteArray output;
    const int code =
        run(QStringLiteral("python3"), {tree.filePath(QStringLiteral("tools/check-layers.py"))}, &output);
    QCOMPARE(code, refused ? 1 : 0);
    const QString named = file + QStringLiteral(" includes \"") + include + QLatin1Char('"');
    // Python also exits with 1 on an uncaught exception, so code 1 alone proves no refusal. The
    // second row, for example, must print: tests/core/traces/tst_a.cpp includes "display/w.h".
    QCOMPARE(QString::fromUtf8(output).contains(named), refused);
}

// A QCoreApplication is enough here, so the test needs no display.
QTEST_GUILESS_MAIN(TestScriptsTest)
#include "tst_testscripts.moc"
