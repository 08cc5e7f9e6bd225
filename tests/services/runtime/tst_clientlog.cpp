#include <QtTest>

#include "runtimetesthelpers.h"

#include "runtime/clientfilelogger.h"
#include "runtime/instancecontext.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace {

qint64 fakeNow = 0;
qint64 fakeClock()
{
    return fakeNow;
}

QStringList fileLines(const QString &path)
{
    return QString::fromUtf8(RuntimeTest::readFile(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The message texts of log lines, without time, level and ids.
QStringList messageTexts(const QStringList &lines)
{
    QStringList texts;
    const QRegularExpression pattern(QStringLiteral("^\\S+ \\S+ \\[\\w+\\] \\[pid=\\d+ tid=0x[0-9a-f]+\\] \\[[^\\]]+\\] (.*)$"));
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = pattern.match(line);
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

    QString logPath() const { return InstanceContext::instanceRuntimeDirectory() + QStringLiteral("/logs/Lumetra-client.log"); }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        InstanceContext::setRootDirectoryOverride(m_dir->path());
        QVERIFY(InstanceContext::initialize(QString(), QString()));
        fakeNow = 1700000000000;
        ClientFileLogger::setClock(&fakeClock);
    }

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
        const QString summary = QStringLiteral("Previous message repeated 9 times within 1000 ms");
        QTest::newRow("warnings fold") << int(QtWarningMsg)
                                       << QStringList{QStringLiteral("burst"), summary, QStringLiteral("burst")};
        QStringList eleven;
        for (int i = 0; i < 11; ++i)
            eleven.append(QStringLiteral("burst"));
        QTest::newRow("critical never folds") << int(QtCriticalMsg) << eleven;
    }

    void repeatedMessagesAreFolded()
    {
        QFETCH(int, type);
        QFETCH(QStringList, expected);
        QStringList forwarded;
        {
            RuntimeTest::MessageCapture capture; // becomes the previous handler
            QString error;
            ClientLogSession session(true, &error);
            QVERIFY2(session.isActive(), qPrintable(error));
            QCOMPARE(ClientFileLogger::currentLogFilePath(), logPath());
            const QMessageLogContext context("source.cpp", 42, "void f()", "lumetra.test");
            for (int i = 0; i < 10; ++i) {
                fakeNow += 20; // ten within 200 ms
                ClientFileLogger::messageHandler(QtMsgType(type), context, QStringLiteral("burst"));
            }
            fakeNow += 1000;
            ClientFileLogger::messageHandler(QtMsgType(type), context, QStringLiteral("burst"));
            forwarded = capture.messages();
        }
        QVERIFY(!ClientFileLogger::isInstalled());
        const QStringList lines = fileLines(logPath());
        QStringList written = messageTexts(lines);
        for (QString &text : written)
            text.remove(QStringLiteral(" [source.cpp:42] [void f()]"));
        QCOMPARE(written, expected);
        QCOMPARE(forwarded, expected);
        const QString level = type == QtWarningMsg ? QStringLiteral("[WARN]") : QStringLiteral("[ERROR]");
        for (const QString &line : lines) {
            QVERIFY2(line.contains(level + QStringLiteral(" [pid=")), qPrintable(line));
            QVERIFY2(line.endsWith(QStringLiteral("] [lumetra.test] burst [source.cpp:42] [void f()]"))
                         || line.contains(QStringLiteral("Previous message repeated")),
                     qPrintable(line));
        }
    }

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

    void recordFormat()
    {
        const QByteArray record =
            ClientFileLogger::formatRecord(QtInfoMsg, QMessageLogContext(), QStringLiteral("a\r\nb"));
        QVERIFY(record.endsWith("] [default] a\\r\\nb\n"));
        QCOMPARE(record.count('\n'), 1);
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[INFO\\] "
                                                  "\\[pid=%1 tid=0x[1-9a-f][0-9a-f]*\\] ")
                                       .arg(QCoreApplication::applicationPid()))
                    .match(QString::fromUtf8(record))
                    .hasMatch());
    }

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
            QVERIFY(RuntimeTest::writeFile(ClientFileLogger::rotatedFileName(path, n), "rotated " + QByteArray::number(n)));

        ClientLogSession session(true);
        QVERIFY(session.isActive());
        QCOMPARE(RuntimeTest::readFile(ClientFileLogger::rotatedFileName(path, 1)) == old, rotatedAtInstall);
        ClientFileLogger::messageHandler(QtCriticalMsg, QMessageLogContext(), QStringLiteral("fresh record"));

        const bool rotated = rotatedAtInstall || rotatedOnWrite;
        const QByteArray current = RuntimeTest::readFile(path);
        if (rotated) {
            QVERIFY(current.endsWith("[default] fresh record\n"));
            QCOMPARE(current.count('\n'), 1);
            QCOMPARE(RuntimeTest::readFile(ClientFileLogger::rotatedFileName(path, 1)), old);
            QCOMPARE(RuntimeTest::readFile(ClientFileLogger::rotatedFileName(path, 2)), QByteArray("rotated 1"));
            QCOMPARE(RuntimeTest::readFile(ClientFileLogger::rotatedFileName(path, 3)), QByteArray("rotated 2"));
            QVERIFY(!QFileInfo::exists(ClientFileLogger::rotatedFileName(path, 4)));
        } else {
            QVERIFY(current.startsWith(old));
            QVERIFY(current.endsWith("[default] fresh record\n"));
            QCOMPARE(RuntimeTest::readFile(ClientFileLogger::rotatedFileName(path, 1)), QByteArray("rotated 1"));
        }
        QCOMPARE(QFileInfo(ClientFileLogger::rotatedFileName(path, 1)).fileName(), QStringLiteral("Lumetra-client.1.log"));
    }

    void deviceOpenRecord_data()
    {
        QTest::addColumn<QString>("deviceId");
        QTest::addColumn<bool>("hasTemperature");
        QTest::addColumn<QString>("line");
        QTest::newRow("with temperature")
            << QStringLiteral("Corvane,RQ-14,SN1,1.0") << true
            << QStringLiteral("Time=2025-01-02 03:04 | Device ID=Corvane,RQ-14,SN1,1.0 | Temperature=41\u2103");
        QTest::newRow("unknown temperature, line breaks in the id")
            << QStringLiteral(" RQ-14\r\nSN1\n") << false
            << QStringLiteral("Time=2025-01-02 03:04 | Device ID=RQ-14  SN1 | Temperature=N/A");
    }

    void deviceOpenRecord()
    {
        QFETCH(QString, deviceId);
        QFETCH(bool, hasTemperature);
        QFETCH(QString, line);
        const QDateTime when(QDate(2025, 1, 2), QTime(3, 4, 5));
        const std::optional<int> temperature = hasTemperature ? std::optional<int>(41) : std::nullopt;
        QString error;
        QVERIFY2(ClientFileLogger::writeDeviceOpenLog(deviceId, temperature, when, QString(), &error), qPrintable(error));
        const QString file = InstanceContext::instanceRuntimeDirectory() + QStringLiteral("/logs/device_open.txt");
        QCOMPARE(QString::fromUtf8(RuntimeTest::readFile(file)), line + QLatin1Char('\n'));

        const QString blocked = m_dir->path() + QStringLiteral("/blocked");
        QVERIFY(RuntimeTest::writeFile(blocked, "not a folder"));
        QVERIFY(!ClientFileLogger::writeDeviceOpenLog(deviceId, temperature, when, blocked + QStringLiteral("/logs"), &error));
        QCOMPARE(error, QStringLiteral("Unable to create log directory: %1").arg(blocked + QStringLiteral("/logs")));
    }
};

static const bool clientLogTestRegistered = registerRuntimeTest<ClientLogTest>();

#include "tst_clientlog.moc"
