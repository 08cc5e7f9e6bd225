// Touchstone import and export of a 100001-point two-port file, timed against scikit-rf (an
// independent reader and writer, Debian's python3-scikit-rf) on the very same file, in rounds
// that alternate between the two so that both meet the same load on the machine.
#include "device/vnarecords.h"
#include "traces/touchstone.h"
#include "traces/tracemanager.h"
#include "twoportsweep.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

namespace {

constexpr int kPoints = 100001;
// The count is odd, so spread() finds a true middle value: with 7 sorted times the median is
// values[3], with three below it and three above. The warm-up round in main() comes on top of
// these.
constexpr int kRounds = 7;

// The other side: a Python process that keeps scikit-rf loaded and times one read or write per
// request, so neither the interpreter's start nor the module's import counts.
const char *const kPeerScript = R"(
import sys, time
try:
    import skrf
except Exception as e:
    print("missing", e, flush=True)
    sys.exit(0)
print("ready", skrf.__version__, flush=True)
network = None
for line in sys.stdin:
    command, path = line.rstrip("\n").split(" ", 1)
    start = time.perf_counter()
    if command == "read":
        network = skrf.Network(path)
    else:
        network.write_touchstone(filename=path, form="db", skrf_comment=False)
    print("seconds %.9f" % (time.perf_counter() - start), flush=True)
)";

// Talks to the script in strict turns, one request line out and one answer line back. Each call
// blocks until its answer has come, so the peer is idle while the C++ side is being timed.
class Peer
{
public:
    // Debian's interpreter: the one on PATH may be another that lacks the Debian package.
    bool start(QString *why)
    {
        // With stderr kept apart, Python warnings and tracebacks cannot mix into the lines that
        // answer() scans.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-c"), QString::fromLatin1(kPeerScript)});
        if (!m_process.waitForStarted(10000)) {
            *why = QStringLiteral("/usr/bin/python3 does not start");
            return false;
        }
        // The script speaks first, before any request. An empty line here means a time-out or an
        // early exit and ends in the last of the three reasons below.
        const QByteArray line = answer();
        if (line.startsWith("ready")) {
            // "ready " is 6 characters long, so mid(6) leaves the version alone. "missing " has 8,
            // hence mid(8) for the import error.
            m_version = QString::fromLatin1(line.mid(6));
            return true;
        }
        *why = line.startsWith("missing") ? QStringLiteral("/usr/bin/python3 cannot import skrf (%1)")
                                                .arg(QString::fromLatin1(line.mid(8)))
                                          : QStringLiteral("/usr/bin/python3 gave no answer");
        return false;
    }

    // Seconds of one request, or a negative number when the peer failed.
    double time(const char *command, const QString &path)
    {
        // The newline completes the request, because the script reads whole lines. It splits at
        // the first space only, so a path may contain spaces. A "read" has to come before the
        // first "write", since the script writes the network that its last read left behind.
        m_process.write(QByteArray(command) + ' ' + path.toUtf8() + '\n');
        const QByteArray line = answer();
        // The seconds are taken inside the script, so the pipe and this process's waiting are not
        // part of them.
        return line.startsWith("seconds ") ? line.mid(8).toDouble() : -1.0;
    }

    QString version() const { return m_version; }

    ~Peer()
    {
        // End of input ends the script's loop, and Python then leaves by itself. The kill is for a
        // peer that is still busy after 10 seconds.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }

private:
    // The next line that is an answer: the module may print notes of its own.
    QByteArray answer()
    {
        for (;;) {
            while (!m_process.canReadLine()) {
                // The limit of 120 seconds applies to each wait for new data, not to the whole
                // answer. The wait also sends the request that write() has only queued.
                if (!m_process.waitForReadyRead(120000))
                    return QByteArray();
            }
            const QByteArray line = m_process.readLine().trimmed();
            // Other lines are dropped and the loop goes on to the next one.
            if (line.startsWith("ready") || line.startsWith("missing") || line.startsWith("seconds "))
                return line;
        }
    }

    QProcess m_process;
    QString m_version;
};

struct Spread
{
    double min;
    double median;
    double max;
};

Spread spread(std::vector<double> values)
{
    // The vector is a copy, so sorting leaves the caller's in round order, which printRatios()
    // needs to pair the two sides. It must hold at least one value, as front() and back() have no
    // meaning on an empty one.
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

void printTimes(const char *what, const std::vector<double> &seconds)
{
    const Spread s = spread(seconds);
    std::printf("%-34s min %9.2f  median %9.2f  max %9.2f ms\n", what, s.min * 1e3, s.median * 1e3,
                s.max * 1e3);
}

void printRatios(const char *what, const std::vector<double> &ours, const std::vector<double> &theirs)
{
    std::vector<double> ratios;
    // Both vectors must have the same length, with index i the same round in each. A round of 0.1
    // s here against 2.0 s there gives 20. The median is taken over these ratios and can differ
    // from the ratio of the two medians.
    for (std::size_t i = 0; i < ours.size(); ++i)
        ratios.push_back(theirs[i] / ours[i]);
    const Spread s = spread(ratios);
    std::printf("%-34s min %9.1f  median %9.1f  max %9.1f x faster than scikit-rf (same round)\n", what,
                s.min, s.median, s.max);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The folder and the files in it go when this object does. It is declared before the peer and
    // so destroyed after it, when Python has stopped using the files.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::printf("no temporary folder\n");
        return 1;
    }
    TraceManager source;
    fillTwoPort(source, kPoints);
    const QString file = dir.filePath(QStringLiteral("bench.s2p"));
    const QString ourCopy = dir.filePath(QStringLiteral("ours.s2p"));
    const QString theirCopy = dir.filePath(QStringLiteral("theirs")); // scikit-rf adds ".s2p"
    if (!source.exportTouchstone(file, TouchstoneHeaderInfo())) {
        std::printf("export failed\n");
        return 1;
    }
    std::printf("Touchstone file of %d points, %lld bytes; %d rounds, each side once per round\n", kPoints,
                QFile(file).size(), kRounds);

    Peer peer;
    QString why;
    // A peer that does not start is no failure: the rounds still run and print the times of this
    // side alone.
    const bool compare = peer.start(&why);
    if (compare)
        std::printf("scikit-rf %s\n", qPrintable(peer.version()));
    else
        std::printf("scikit-rf comparison skipped: %s; install python3-scikit-rf to compare\n",
                    qPrintable(why));

    std::vector<double> ourImport, ourExport, theirImport, theirExport;
    TraceManager target;
    // Rounds run from -1 to 6, eight passes of which seven are recorded.
    for (int round = -1; round < kRounds; ++round) { // round -1 warms both sides up
        QElapsedTimer timer;
        timer.start();
        if (target.importTouchstone(file, false).size() != 4) {
            std::printf("import failed\n");
            return 1;
        }
        const double importSeconds = timer.nsecsElapsed() * 1e-9;
        double theirRead = 0.0;
        // The request is sent only when comparing. Otherwise the time stays 0.0, which is not
        // negative and so passes as no failure.
        if (compare && (theirRead = peer.time("read", file)) < 0) {
            std::printf("scikit-rf failed to read the file\n");
            return 1;
        }
        // Restarting here keeps the peer's read out of the export time.
        timer.restart();
        if (!source.exportTouchstone(ourCopy, TouchstoneHeaderInfo())) {
            std::printf("export failed\n");
            return 1;
        }
        const double exportSeconds = timer.nsecsElapsed() * 1e-9;
        double theirWrite = 0.0;
        // Writes the network that the read request of this same round loaded.
        if (compare && (theirWrite = peer.time("write", theirCopy)) < 0) {
            std::printf("scikit-rf failed to write the file\n");
            return 1;
        }
        // The warm-up does all the work and can still end the run on a failure; only its times are
        // dropped.
        if (round < 0)
            continue;
        ourImport.push_back(importSeconds);
        ourExport.push_back(exportSeconds);
        theirImport.push_back(theirRead);
        theirExport.push_back(theirWrite);
    }
    printTimes("Lumetra import (read + parse)", ourImport);
    printTimes("Lumetra export (format + write)", ourExport);
    // Without a peer the other two vectors hold nothing but zeros, so neither they nor ratios made
    // from them are printed.
    if (!compare)
        return 0;
    printTimes("scikit-rf import", theirImport);
    printTimes("scikit-rf export", theirExport);
    printRatios("import", ourImport, theirImport);
    printRatios("export", ourExport, theirExport);
    return 0;
}
