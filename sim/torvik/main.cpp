// Torvik stand-in: sets and reads a simulated fan.
//
//   Torvik --set-fan-rpm <N>    remember N as the fan speed, exit 0
//   Torvik --fan-rpm            print "fan rpm: <speed>", exit 0
//
// The fan lives in a state file of "key=value" lines (TORVIK_STATE, else torvik-state in the
// temporary folder). Besides "rpm", tests write knobs there to simulate a broken fan:
//   fail=set|read|all     exit 1 for those commands
//   fail-set-count=N      fail only the next N sets
//   hang-ms=N             stall N ms before answering (a hung controller)
//   read-offset=N         report the speed N off the set value (a fan that does not follow)
//   read-text=TEXT        print TEXT instead of the read-back line
//   read-indent=N         indent the read-back line by N spaces
//   output-bytes=N        pad the output with N extra bytes (a chatty controller)
//   read-count=N          counted up on every read, so tests can see the program ran
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSaveFile>
#include <QString>
#include <QTextStream>
#include <QThread>
#include <cstdio>

namespace {

using State = QMap<QString, QString>;

QString statePath()
{
    const QString path = qEnvironmentVariable("TORVIK_STATE");
    return path.isEmpty() ? QDir::temp().filePath(QStringLiteral("torvik-state")) : path;
}

State loadState(const QString &path)
{
    State state;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return state;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            state.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return state;
}

bool saveState(const QString &path, const State &state)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    for (auto it = state.cbegin(); it != state.cend(); ++it)
        file.write((it.key() + QLatin1Char('=') + it.value() + QLatin1Char('\n')).toUtf8());
    return file.commit();
}

int usage()
{
    std::fputs("usage: Torvik --set-fan-rpm <N> | --fan-rpm\n", stderr);
    return 64;
}

void pad(const State &state)
{
    const int extra = state.value(QStringLiteral("output-bytes")).toInt();
    if (extra > 0)
        std::fwrite(QByteArray(extra, 'x').constData(), 1, size_t(extra), stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        return usage();
    const QString command = QString::fromLocal8Bit(argv[1]);
    const QString path = statePath();
    State state = loadState(path);
    const QString failMode = state.value(QStringLiteral("fail"));

    const int hangMs = state.value(QStringLiteral("hang-ms")).toInt();
    if (hangMs > 0)
        QThread::msleep(ulong(hangMs));

    if (command == QLatin1String("--set-fan-rpm") && argc == 3) {
        bool ok = false;
        const QString text = QString::fromLocal8Bit(argv[2]);
        const int rpm = text.toInt(&ok, 10);
        if (!ok || rpm < 0 || text.startsWith(QLatin1Char('+'))) {
            std::fputs("Torvik: fan speed must be a non-negative decimal\n", stderr);
            return 64;
        }
        const int failCount = state.value(QStringLiteral("fail-set-count")).toInt();
        if (failCount > 0) {
            state.insert(QStringLiteral("fail-set-count"), QString::number(failCount - 1));
            saveState(path, state);
            std::fputs("Torvik: fan controller rejected the speed\n", stderr);
            return 1;
        }
        if (failMode == QLatin1String("set") || failMode == QLatin1String("all")) {
            std::fputs("Torvik: fan controller rejected the speed\n", stderr);
            return 1;
        }
        state.insert(QStringLiteral("rpm"), QString::number(rpm));
        if (!saveState(path, state)) {
            std::fputs("Torvik: cannot store the fan state\n", stderr);
            return 1;
        }
        std::printf("fan rpm set: %d\n", rpm);
        pad(state);
        return 0;
    }

    if (command == QLatin1String("--fan-rpm") && argc == 2) {
        state.insert(QStringLiteral("read-count"),
                     QString::number(state.value(QStringLiteral("read-count")).toInt() + 1));
        saveState(path, state);
        if (failMode == QLatin1String("read") || failMode == QLatin1String("all")) {
            std::fputs("Torvik: fan tachometer not responding\n", stderr);
            return 1;
        }
        if (state.contains(QStringLiteral("read-text"))) {
            std::printf("%s\n", state.value(QStringLiteral("read-text")).toUtf8().constData());
        } else {
            const int rpm = state.value(QStringLiteral("rpm"), QStringLiteral("0")).toInt() +
                            state.value(QStringLiteral("read-offset")).toInt();
            const int indent = qBound(0, state.value(QStringLiteral("read-indent")).toInt(), 64);
            std::printf("%*sfan rpm: %d\n", indent, "", rpm);
        }
        pad(state);
        return 0;
    }
    return usage();
}
