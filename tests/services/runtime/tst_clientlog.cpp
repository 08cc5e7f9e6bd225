/*
 * Checks the client's log file from the handler call to the bytes on disk: record format, folding
 * of repeated messages, rotation, forwarding to the earlier handler or the console, and the
 * separate device-open record. Each test gets a fresh instance directory and a clock that it moves
 * by hand, so folding windows pass without waiting. Most tests open a ClientLogSession, feed
 * messages to the handler and read the file back. Log lines are written by a thread of the log, so
 * a test ends the session, logs a critical message or waits before it reads.
 */
#include "runtime/clientfilelogger.h"
#include "runtime/instancecontext.h"
#include "runtime/localclock.h"
#include "runtimetesthelpers.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

// Milliseconds since the epoch as the log sees them. Tests add to it to let time pass; init() sets
// it back, so no test inherits another's time.
qint64 fakeNow = 0;
qint64 fakeClock()
{
    return fakeNow;
}

// Empty parts are skipped so that the newline at the end of the file does not count as a further
// line.
QStringList fileLines(const QString &path)
{
    return QString::fromUtf8(RuntimeTest::readFile(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The message texts of log lines, without time, level and ids.
QStringList messageTexts(const QStringList &lines)
{
    QStringList texts;
    // Takes a line apart as date, time, [level], [pid and tid], [category] and the rest. The
    // capture includes a trailing [file:line] and [function], which a caller strips if it compares
    // bare texts.
    const QRegularExpression pattern(
        QStringLiteral("^\\S+ \\S+ \\[\\w+\\] \\[pid=\\d+ tid=0x[0-9a-f]+\\] \\[[^\\]]+\\] (.*)$"));
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = pattern.match(line);
        // A line that does not fit is kept with a marker, so it makes the comparison fail visibly
        // and cannot go missing from the list.
        texts.append(match.hasMatch() ? match.captured(1) : QStringLiteral("<malformed> ") + line);
    }
    return texts;
}

} // namespace

class ClientLogTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;

    // Follows the directory of the current instance, so it is valid between init() and cleanup().
    QString logPath() const
    {
        return InstanceContext::instanceRuntimeDirectory() + QStringLiteral("/logs/Lumetra-client.log");
    }

private slots:
    void init()
    {
        // The root override has to come before initialize(), so that the instance is set up below
        // the temporary directory.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        InstanceContext::setRootDirectoryOverride(m_dir->path());
        QVERIFY(InstanceContext::initialize(QString(), QString()));
        fakeNow = 1700000000000;
        ClientFileLogger::setClock(&fakeClock);
    }

    // Takes init() back in reverse order: the instance is released before its directory is deleted
    // by m_dir.reset().
    void cleanup()
    {
        ClientFileLogger::setClock(nullptr);
        InstanceContext::releaseAll();
        InstanceContext::setRootDirectoryOverride(QString());
        m_dir.reset();
    }

    void repeatedMessagesAreFolded_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("expected");
        // Ten messages arrive within the window. The first is written and nine are held back; the
        // summary of those nine appears when the same message comes again after the window.
        const QString summary = QStringLiteral("Previous message repeated 9 times within 1000 ms");
        QTest::newRow("warnings fold")
            << int(QtWarningMsg) << QStringList{QStringLiteral("burst"), summary, QStringLiteral("burst")};
        QStringList eleven;
        for (int i = 0; i < 11; ++i)
            eleven.append(QStringLiteral("burst"));
        // Critical messages must all be kept, so the same eleven calls give eleven lines.
        QTest::newRow("critical never folds") << int(QtCriticalMsg) << eleven;
    }

    void repeatedMessagesAreFolded()
    {
        QFETCH(int, type);
        QFETCH(QStringList, expected);
        QStringList forwarded;
        {
            // It has to exist before the session, because the session forwards to the handler that
            // it finds installed. It is also destroyed after the session, so the handlers are
            // taken off in the reverse order.
            RuntimeTest::MessageCapture capture; // becomes the previous handler
            QString error;
            ClientLogSession session(true, &error);
            QVERIFY2(session.isActive(), qPrintable(error));
            QCOMPARE(ClientFileLogger::currentLogFilePath(), logPath());
            // File, line, function and category are the same for each call, so the messages count
            // as repeats of one another.
            const QMessageLogContext context("source.cpp", 42, "void f()", "lumetra.test");
            for (int i = 0; i < 10; ++i) {
                fakeNow += 20; // ten within 200 ms
                ClientFileLogger::messageHandler(QtMsgType(type), context, QStringLiteral("burst"));
            }
            // The first message came at 20 ms and this one comes at 1200 ms after the start, so
            // the 1000 ms window is over.
            fakeNow += 1000;
            ClientFileLogger::messageHandler(QtMsgType(type), context, QStringLiteral("burst"));
            forwarded = capture.messages();
        }
        // The end of the scope closed the session, which removes the handler and leaves the file
        // complete for reading.
        QVERIFY(!ClientFileLogger::isInstalled());
        const QStringList lines = fileLines(logPath());
        QStringList written = messageTexts(lines);
        // The source suffix is removed so that the message lines can be compared with the plain
        // texts; the next loop checks the suffix on the raw lines.
        for (QString &text : written)
            text.remove(QStringLiteral(" [source.cpp:42] [void f()]"));
        QCOMPARE(written, expected);
        // Folding applies to the forwarded copy as well: the earlier handler gets the same summary
        // and not the nine single messages.
        QCOMPARE(forwarded, expected);
        const QString level = type == QtWarningMsg ? QStringLiteral("[WARN]") : QStringLiteral("[ERROR]");
        for (const QString &line : lines) {
            QVERIFY2(line.contains(level + QStringLiteral(" [pid=")), qPrintable(line));
            QVERIFY2(line.endsWith(QStringLiteral("] [lumetra.test] burst [source.cpp:42] [void f()]")) ||
                         line.contains(QStringLiteral("Previous message repeated")),
                     qPrintable(line));
        }
    }

    // Line number and category belong to the identity of a message. Of the four calls the last
    // repeats the first while the clock stands still, so it is the one folded and three lines
    // remain. The held-back repeat adds no summary when the session ends.
    void differentSourcesAreNotFolded()
    {
        RuntimeTest::MessageCapture capture;
        {
            ClientLogSession session(true);
            QVERIFY(session.isActive());
            const QMessageLogContext first("a.cpp", 1, nullptr, nullptr);
            const QMessageLogContext otherLine("a.cpp", 2, nullptr, nullptr);
            const QMessageLogContext otherCategory("a.cpp", 1, nullptr, "other");
            for (const QMessageLogContext *context : {&first, &otherLine, &otherCategory, &first})
                ClientFileLogger::messageHandler(QtInfoMsg, *context, QStringLiteral("same"));
        }
        QCOMPARE(capture.messages().size(), 3);
        QCOMPARE(messageTexts(fileLines(logPath())).size(), 3);
    }

    // Distinct lines (sequence numbers, sizes) fill the repeat table: idle ones are pruned so a
    // suppressed burst keeps its count, while more than 1024 recent ones clear the table and the
    // count with it.
    void repeatTableUnderDistinctLines_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("spacingMs");
        QTest::addColumn<bool>("summarized");
        QTest::newRow("idle lines pruned, the burst's count stays") << 2000 << 20 << true;
        QTest::newRow("more than 1024 recent lines clear it") << 1100 << 1 << false;
    }

    void repeatTableUnderDistinctLines()
    {
        QFETCH(int, lines);
        QFETCH(int, spacingMs);
        QFETCH(bool, summarized);
        RuntimeTest::MessageCapture capture;
        ClientLogSession session(true);
        QVERIFY(session.isActive());
        const QMessageLogContext context("forward.cpp", 7, nullptr, nullptr);
        // The first call is written and the second, 1 ms later, is held back. That leaves a count
        // of 1 in the table, which is what the distinct lines may or may not push out.
        ClientFileLogger::messageHandler(QtInfoMsg, context, QStringLiteral("burst"));
        fakeNow += 1;
        ClientFileLogger::messageHandler(QtInfoMsg, context, QStringLiteral("burst"));
        for (int i = 0; i < lines; ++i) {
            fakeNow += spacingMs;
            ClientFileLogger::messageHandler(QtInfoMsg, context, QStringLiteral("sequence=%1").arg(i));
        }
        // Moves past the folding window, so this burst is written in either case; the summary
        // before it shows whether the count survived.
        fakeNow += 1000;
        ClientFileLogger::messageHandler(QtInfoMsg, context, QStringLiteral("burst"));
        QCOMPARE(capture.contains(QStringLiteral("Previous message repeated 1 times within 1000 ms")),
                 summarized);
        // The distinct lines plus the first and the last burst, and one more for the summary: 2003
        // in the first row, 1102 in the second.
        QCOMPARE(capture.messages().size(), lines + (summarized ? 3 : 2));
    }

    // Lines are written by the log's own thread: in order, across a rotation, and on disk soon
    // without a flush by a critical message or the end of the session.
    void linesReachTheFileInOrder()
    {
        const QString path = logPath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        // Leaves 999 bytes below the limit. Ten records with 69 characters of text each, plus
        // their prefix, need more than that, so the rotation falls within the first batch. The
        // newline makes the filler a line of its own.
        const QByteArray old = QByteArray(int(ClientFileLogger::maxLogSize - 1000), 'o') + '\n';
        QVERIFY(RuntimeTest::writeFile(path, old));
        QStringList expected;
        {
            RuntimeTest::MessageCapture quiet;
            ClientLogSession session(true);
            QVERIFY(session.isActive());
            const auto writeLines = [&expected](int from) {
                for (int i = from; i < from + 10; ++i) {
                    fakeNow += 2000; // never folded
                    const QString text =
                        QStringLiteral("line %1 ").arg(i, 3, 10, QLatin1Char('0')) + QString(60, 'x');
                    expected.append(text);
                    ClientFileLogger::messageHandler(QtInfoMsg, QMessageLogContext(), text);
                }
            };
            writeLines(0);
            // Waits in real time, which the fake clock does not affect. The rotated file has to
            // appear while the session is still open and without any flush.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(ClientFileLogger::rotatedFileName(path, 1)).exists(), 10000);
            // The second batch goes to the new file, so the order is checked on both sides of the
            // rotation.
            writeLines(10);
            QTRY_VERIFY_WITH_TIMEOUT(RuntimeTest::readFile(path).contains(expected.last().toUtf8()), 10000);
        }
        const QByteArray rotated = RuntimeTest::readFile(ClientFileLogger::rotatedFileName(path, 1));
        QVERIFY(rotated.startsWith(old));
        // The rotated file without its filler line, followed by the current file, must give all
        // twenty texts: none lost, doubled or swapped where the files change.
        const QStringList written =
            messageTexts(fileLines(ClientFileLogger::rotatedFileName(path, 1)).mid(1)) +
            messageTexts(fileLines(path));
        QCOMPARE(written, expected);
        // The current file was begun anew and does not carry the filler over.
        QVERIFY(!RuntimeTest::readFile(path).startsWith('o'));
    }

    // Where Qt's own handler came before the log, the console copy is the log writer's: every
    // line once, in order, as Qt writes it; an error line goes out at once with all before it.
    void consoleCopyKeepsQtsLines()
    {
        QTemporaryFile console;
        QVERIFY(console.open());
        // Text still buffered for the real standard error has to leave before descriptor 2 points
        // to the file, or it would turn up in the comparison.
        std::fflush(stderr);
        // Saves descriptor 2 and the message handler, and puts both back in its destructor. This
        // also covers a failed check, since QVERIFY leaves the function early.
        struct Restore
        {
            int savedStderr = ::dup(2);
            // Passing nullptr puts Qt's default handler in place, which is the case under test,
            // and returns the test's own handler for restoring.
            QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
            ~Restore()
            {
                // Flushed first, so that buffered text still goes to the file and not to the
                // restored standard error.
                std::fflush(stderr);
                ::dup2(savedStderr, 2);
                ::close(savedStderr);
                qInstallMessageHandler(testHandler);
            }
        } restore;
        QVERIFY(restore.savedStderr >= 0);
        // From here on, what the process writes to standard error lands in the temporary file.
        QVERIFY(::dup2(console.handle(), 2) >= 0);
        const QMessageLogContext context("source.cpp", 42, "void f()", "lumetra.test");
        QByteArray expected;
        const auto log = [&](QtMsgType type, const QString &text) {
            fakeNow += 2000; // never folded
            ClientFileLogger::messageHandler(type, context, text);
            // qFormatLogMessage() applies the message pattern that Qt's own handler uses, so the
            // expected bytes are what Qt would have printed.
            expected += qFormatLogMessage(type, context, text).toLocal8Bit() + '\n';
        };
        QByteArray beforeEnd;
        {
            ClientLogSession session(true);
            QVERIFY(session.isActive());
            // Every seventh line, starting with the first, is a warning, so the order has to hold
            // across mixed levels.
            for (int i = 0; i < 300; ++i)
                log(i % 7 ? QtInfoMsg : QtWarningMsg, QStringLiteral("console line %1").arg(i));
            // The error has to push out the 300 lines before it as well, so the file is compared
            // at once, with the session still open.
            log(QtCriticalMsg, QStringLiteral("the error"));
            beforeEnd = RuntimeTest::readFile(console.fileName());
            QCOMPARE(beforeEnd, expected);
            log(QtInfoMsg, QStringLiteral("after the error"));
        }
        // The line after the error may be delayed, but it has to be out when the session has
        // ended.
        QCOMPARE(RuntimeTest::readFile(console.fileName()), expected);
        // Makes sure the expected text has Qt's category prefix, so the comparisons above cannot
        // pass on empty or bare text.
        QVERIFY(expected.startsWith("lumetra.test: console line 0\n"));
    }

    void diagnosticsStayInTheFile_data()
    {
        QTest::addColumn<bool>("qtHandlerBefore");
        QTest::newRow("Qt's handler before the log") << true;
        QTest::newRow("another handler before the log") << false;
    }

    // Developer diagnostics go to the log file alone: neither standard error nor the handler
    // before the log sees them, while everything else still reaches both. Without an open log
    // they are off.
    void diagnosticsStayInTheFile()
    {
        QFETCH(bool, qtHandlerBefore);
        QTemporaryFile console;
        QVERIFY(console.open());
        std::fflush(stderr);
        struct Restore
        {
            int savedStderr = ::dup(2);
            // Starts with Qt's default handler in place. In the second row the capture below is
            // installed on top of it and is removed again before this object restores the test's
            // handler.
            QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
            ~Restore()
            {
                std::fflush(stderr);
                ::dup2(savedStderr, 2);
                ::close(savedStderr);
                qInstallMessageHandler(testHandler);
            }
        } restore;
        QVERIFY(restore.savedStderr >= 0);
        QVERIFY(::dup2(console.handle(), 2) >= 0);
        std::unique_ptr<RuntimeTest::MessageCapture> capture;
        if (!qtHandlerBefore)
            capture = std::make_unique<RuntimeTest::MessageCapture>();
        // Without an open log the category is off, so a qCInfo() statement does not even build its
        // text.
        QVERIFY(!lcDiagnostics().isInfoEnabled());
        QVERIFY(!lcDiagnostics().isWarningEnabled());
        {
            ClientLogSession session(true);
            QVERIFY(session.isActive());
            QVERIFY(lcDiagnostics().isInfoEnabled());
            QVERIFY(lcDiagnostics().isWarningEnabled());
            fakeNow += 2000;
            // These go through Qt's logging macros and not straight to messageHandler(), so the
            // installed handler and the category switch are both exercised.
            qCInfo(lcDiagnostics).noquote() << "Plot health: replotLast=1.0ms";
            qCWarning(lcDiagnostics).noquote() << "[AtomicPowerFrameGate] resync required decision=4";
            // The control line: it has to reach the file and the earlier output, which shows that
            // forwarding works while diagnostics are held back.
            qInfo().noquote() << "[Startup] an ordinary line";
        }
        QVERIFY(!lcDiagnostics().isInfoEnabled());
        // Logged after the session, with the category off again; it must not be in the file.
        qCInfo(lcDiagnostics).noquote() << "Plot health: after the log";
        const QStringList written = messageTexts(fileLines(logPath()));
        QVERIFY2(written.contains(QStringLiteral("Plot health: replotLast=1.0ms")),
                 qPrintable(written.join('|')));
        QVERIFY(written.contains(QStringLiteral("[AtomicPowerFrameGate] resync required decision=4")));
        QVERIFY(written.contains(QStringLiteral("[Startup] an ordinary line")));
        QVERIFY(!written.join('|').contains(QStringLiteral("after the log")));
        const QStringList lines = fileLines(logPath());
        // The file keeps the level and the category of a diagnostic line, so it can still be
        // searched by both.
        QVERIFY(std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) {
            return line.contains(QStringLiteral("[WARN] ")) &&
                   line.contains(QStringLiteral("] [lumetra.diagnostics] [AtomicPowerFrameGate]"));
        }));
        std::fflush(stderr);
        // What the output before the log received: the redirected standard error for Qt's handler,
        // otherwise the messages of the capture.
        const QString seen = qtHandlerBefore
                                 ? QString::fromLocal8Bit(RuntimeTest::readFile(console.fileName()))
                                 : capture->messages().join(QLatin1Char('\n'));
        QVERIFY2(seen.contains(QStringLiteral("[Startup] an ordinary line")), qPrintable(seen));
        QVERIFY2(!seen.contains(QStringLiteral("Plot health")), qPrintable(seen));
        QVERIFY2(!seen.contains(QStringLiteral("AtomicPowerFrameGate")), qPrintable(seen));
    }

    // The log's time stamp and the forwarding dialog's time come from a cached zone offset: the
    // same wall clock as a full local-time conversion, also across a change of the offset.
    void localClockFollowsTheZone_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("utc");
        // The moment Berlin goes from UTC+1 to UTC+2. One millisecond earlier the local time is
        // 01:59:59.999, and at this moment it is 03:00, so an offset cached before the change must
        // not be used after it.
        const QDateTime spring(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC);
        QTest::newRow("last moment of winter time") << QByteArray("Europe/Berlin") << spring.addMSecs(-1);
        QTest::newRow("first moment of summer time") << QByteArray("Europe/Berlin") << spring;
        QTest::newRow("a minute later") << QByteArray("Europe/Berlin") << spring.addSecs(60);
        // This is -995 ms from the epoch, so the split into seconds and milliseconds has to round
        // down for negative values. Local time is 05:29:59.005 on 1 January 1970.
        QTest::newRow("half-hour zone, before the epoch")
            << QByteArray("Asia/Kolkata") << QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 5), Qt::UTC);
        // The offset of minus five hours leads back into the old year: 23:59:59.999 on 31 December
        // 2026.
        QTest::newRow("west of UTC, across new year")
            << QByteArray("America/New_York") << QDateTime(QDate(2027, 1, 1), QTime(4, 59, 59, 999), Qt::UTC);
    }

    void localClockFollowsTheZone()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, utc);
        const QByteArray savedZone = qgetenv("TZ");
        // An unset TZ and an empty one are different, so the restore below needs to know which it
        // was.
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", zone);
        // The C library takes over a changed TZ when tzset() is called, so each change of the
        // variable is followed by it.
        tzset();
        const qint64 ms = utc.toMSecsSinceEpoch();
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
        const QString expectedText = local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        const int expectedOffset = local.offsetFromUtc();
        const QByteArray text = LocalClock::timestampText(ms);
        const int offset = LocalClock::offsetFromUtc(ms);
        const QDateTime now = LocalClock::currentDateTime();
        const QDateTime reference = QDateTime::currentDateTime();
        // The references are reduced to plain numbers while the test zone is in force, because a
        // local-time QDateTime depends on the current zone.
        const int referenceOffset = reference.offsetFromUtc();
        const qint64 referenceMs = reference.toMSecsSinceEpoch();
        // The zone is restored before the first check. A failing QCOMPARE returns at once and
        // would otherwise leave the changed zone to later tests.
        if (hadZone)
            qputenv("TZ", savedZone);
        else
            qunsetenv("TZ");
        tzset();
        QCOMPARE(QString::fromLatin1(text), expectedText);
        QCOMPARE(offset, expectedOffset);
        // The two clocks are read one after the other, so a few seconds of difference are allowed.
        QVERIFY(std::abs(now.toMSecsSinceEpoch() - referenceMs) < 5000);
        QCOMPARE(now.offsetFromUtc(), referenceOffset);
    }

    void recordFormat_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("line");
        QTest::addColumn<QByteArray>("function");
        QTest::addColumn<QByteArray>("category");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("tail"); // from the bracket that closes the ids

        // A null QByteArray stands for a null pointer in the context and an empty one for an empty
        // string. Both categories come out as default. CR and LF in the text are written as the
        // visible \r and \n, so a record stays on one line.
        QTest::newRow("no context") << QByteArray() << 0 << QByteArray() << QByteArray()
                                    << QStringLiteral("a\r\nb") << QByteArray("] [default] a\\r\\nb\n");
        QTest::newRow("empty category") << QByteArray() << 0 << QByteArray() << QByteArray("")
                                        << QStringLiteral("x") << QByteArray("] [default] x\n");
        QTest::newRow("file, line and function")
            << QByteArray("/src/app/part.cpp") << 7 << QByteArray("void f()") << QByteArray("lumetra.test")
            << QStringLiteral("t") << QByteArray("] [lumetra.test] t [part.cpp:7] [void f()]\n");
        // Folders are cut off at a backslash as well as at a slash.
        QTest::newRow("windows folders") << QByteArray("C:\\src\\y.cpp") << 12 << QByteArray() << QByteArray()
                                         << QStringLiteral("w") << QByteArray("] [default] w [y.cpp:12]\n");
        // A line number means nothing without a file, so the 3 is left out and the function alone
        // is shown.
        QTest::newRow("function without file") << QByteArray() << 3 << QByteArray("g") << QByteArray()
                                               << QStringLiteral("v") << QByteArray("] [default] v [g]\n");
        // The literals are split after \x94 because the f that follows would otherwise be read as
        // another digit of the hexadecimal escape.
        QTest::newRow("text and category beyond ASCII")
            << QByteArray() << 0 << QByteArray() << QByteArray("l\xc3\xa4uft")
            << QString::fromUtf8("\xce\x94"
                                 "f=5 \xc2\xb5s\r")
            << QByteArray("] [l\xc3\xa4uft] \xce\x94"
                          "f=5 \xc2\xb5s\\r\n");
        // Bytes that are not UTF-8 come out as the replacement character, as text would show them.
        QTest::newRow("broken UTF-8 in the context")
            << QByteArray("dir\xff/z.cpp") << 1 << QByteArray("f\xff()") << QByteArray()
            << QStringLiteral("u") << QByteArray("] [default] u [z.cpp:1] [f\xef\xbf\xbd()]\n");
        QTest::newRow("lone continuation byte") << QByteArray() << 0 << QByteArray() << QByteArray("c\x80")
                                                << QStringLiteral("k") << QByteArray("] [c\xef\xbf\xbd] k\n");
    }

    void recordFormat()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, line);
        QFETCH(QByteArray, function);
        QFETCH(QByteArray, category);
        QFETCH(QString, text);
        QFETCH(QByteArray, tail);
        // Turns null arrays back into null pointers. The arrays have to outlive the context, which
        // merely stores the pointers.
        const QMessageLogContext context(file.isNull() ? nullptr : file.constData(), line,
                                         function.isNull() ? nullptr : function.constData(),
                                         category.isNull() ? nullptr : category.constData());
        const QByteArray record = ClientFileLogger::formatRecord(QtInfoMsg, context, text);
        // Compares from the bracket that closes the thread id. The time, process id and thread id
        // before it change from run to run and are checked by pattern below.
        QCOMPARE(record.mid(record.indexOf(']', record.indexOf("tid=0x"))), tail);
        QCOMPARE(record.count('\n'), 1);
        // The writing thread's id in hexadecimal.
        const QByteArray tid =
            "tid=0x" + QByteArray::number(qulonglong(quintptr(QThread::currentThreadId())), 16) + ']';
        QVERIFY2(record.contains(tid), record.constData());
        QVERIFY(QRegularExpression(
                    QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[INFO\\] "
                                   "\\[pid=%1 tid=0x[1-9a-f][0-9a-f]*\\] ")
                        .arg(QCoreApplication::applicationPid()))
                    .match(QString::fromUtf8(record))
                    .hasMatch());
    }

    // A file at the limit is rotated when the log opens. One byte short of it, the file is opened
    // as it is and the first record no longer fits, so the write rotates it. With 200 bytes left
    // the record fits and nothing moves.
    void rotation_data()
    {
        QTest::addColumn<qint64>("existingSize");
        QTest::addColumn<bool>("rotatedAtInstall");
        QTest::addColumn<bool>("rotatedOnWrite");
        QTest::newRow("at the limit") << ClientFileLogger::maxLogSize << true << false;
        QTest::newRow("a byte short") << ClientFileLogger::maxLogSize - 1 << false << true;
        QTest::newRow("room for the record") << ClientFileLogger::maxLogSize - 200 << false << false;
    }

    void rotation()
    {
        QFETCH(qint64, existingSize);
        QFETCH(bool, rotatedAtInstall);
        QFETCH(bool, rotatedOnWrite);
        const QString path = logPath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        const QByteArray old(int(existingSize), 'o');
        QVERIFY(RuntimeTest::writeFile(path, old));
        for (int n = 1; n <= 3; ++n)
            QVERIFY(RuntimeTest::writeFile(ClientFileLogger::rotatedFileName(path, n),
                                           "rotated " + QByteArray::number(n)));

        ClientLogSession session(true);
        QVERIFY(session.isActive());
        // Looks between the two moments of rotation: for the file that is one byte short, the
        // first rotated file must still be the earlier one here.
        QCOMPARE(RuntimeTest::readFile(ClientFileLogger::rotatedFileName(path, 1)) == old, rotatedAtInstall);
        // A critical message is on disk when the call returns, so the file can be read with the
        // session open.
        ClientFileLogger::messageHandler(QtCriticalMsg, QMessageLogContext(), QStringLiteral("fresh record"));

        const bool rotated = rotatedAtInstall || rotatedOnWrite;
        const QByteArray current = RuntimeTest::readFile(path);
        if (rotated) {
            QVERIFY(current.endsWith("[default] fresh record\n"));
            QCOMPARE(current.count('\n'), 1);
            QCOMPARE(RuntimeTest::readFile(ClientFileLogger::rotatedFileName(path, 1)), old);
            // Each rotated file moves up by one number. The former third is dropped, so no fourth
            // file appears.
            QCOMPARE(RuntimeTest::readFile(ClientFileLogger::rotatedFileName(path, 2)),
                     QByteArray("rotated 1"));
            QCOMPARE(RuntimeTest::readFile(ClientFileLogger::rotatedFileName(path, 3)),
                     QByteArray("rotated 2"));
            QVERIFY(!QFileInfo::exists(ClientFileLogger::rotatedFileName(path, 4)));
        } else {
            QVERIFY(current.startsWith(old));
            QVERIFY(current.endsWith("[default] fresh record\n"));
            QCOMPARE(RuntimeTest::readFile(ClientFileLogger::rotatedFileName(path, 1)),
                     QByteArray("rotated 1"));
        }
        QCOMPARE(QFileInfo(ClientFileLogger::rotatedFileName(path, 1)).fileName(),
                 QStringLiteral("Lumetra-client.1.log"));
    }

    // The id is trimmed and each line break character becomes a space, so CR and LF between RQ-14
    // and SN1 leave two spaces. A missing temperature is written as N/A.
    void deviceOpenRecord_data()
    {
        QTest::addColumn<QString>("deviceId");
        QTest::addColumn<bool>("hasTemperature");
        QTest::addColumn<QString>("line");
        QTest::newRow("with temperature")
            << QStringLiteral("Corvane,RQ-14,SN1,1.0") << true
            << QStringLiteral(
                   "Time=2025-01-02 03:04 | Device ID=Corvane,RQ-14,SN1,1.0 | Temperature=41\u2103");
        QTest::newRow("unknown temperature, line breaks in the id")
            << QStringLiteral(" RQ-14\r\nSN1\n") << false
            << QStringLiteral("Time=2025-01-02 03:04 | Device ID=RQ-14  SN1 | Temperature=N/A");
    }

    void deviceOpenRecord()
    {
        QFETCH(QString, deviceId);
        QFETCH(bool, hasTemperature);
        QFETCH(QString, line);
        // The five seconds are there to show that the record stops at minutes: 03:04.
        const QDateTime when(QDate(2025, 1, 2), QTime(3, 4, 5));
        const std::optional<int> temperature = hasTemperature ? std::optional<int>(41) : std::nullopt;
        QString error;
        // This needs no log session. The empty folder argument selects the logs folder of the
        // instance.
        QVERIFY2(ClientFileLogger::writeDeviceOpenLog(deviceId, temperature, when, QString(), &error),
                 qPrintable(error));
        const QString file =
            InstanceContext::instanceRuntimeDirectory() + QStringLiteral("/logs/device_open.txt");
        QCOMPARE(QString::fromUtf8(RuntimeTest::readFile(file)), line + QLatin1Char('\n'));

        // A plain file where a parent folder is needed makes creating the directory fail whatever
        // the user's rights are.
        const QString blocked = m_dir->path() + QStringLiteral("/blocked");
        QVERIFY(RuntimeTest::writeFile(blocked, "not a folder"));
        QVERIFY(!ClientFileLogger::writeDeviceOpenLog(deviceId, temperature, when,
                                                      blocked + QStringLiteral("/logs"), &error));
        QCOMPARE(error,
                 QStringLiteral("Unable to create log directory: %1").arg(blocked + QStringLiteral("/logs")));
    }
};

// Initializing this constant registers the test class during static initialization, before main()
// runs.
static const bool clientLogTestRegistered = registerRuntimeTest<ClientLogTest>();

#include "tst_clientlog.moc"
