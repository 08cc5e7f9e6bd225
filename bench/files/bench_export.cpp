// Touchstone export of a two-port sweep at 100001 and 1000001 points beside its floor: the very
// same bytes written by a plain threaded std::to_chars writer into one buffer and one write().
// Rounds alternate the two, so both meet the same load on the machine; the first round of each
// size warms both up and checks that the two files are byte for byte the same.
//
//   bench_export [--rounds N] [--points N]... [--safe-floor]
//
// "--safe-floor" lets the floor go through QSaveFile as the export does (a temporary file synced
// to disk, then renamed), so that only the formatting differs.
#include "traces/touchstone.h"
#include "traces/tracemanager.h"
#include "twoportsweep.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kStimulusWidth = 20;
constexpr int kValueWidth = 15;
constexpr int kRowBytes = kStimulusWidth + 8 * kValueWidth + 1;

// One number left-aligned in its field: to_chars, then blanks.
char *field(char *p, double value, int precision, int width)
{
    char *end;
    if (std::isnan(value)) {
        std::memcpy(p, "nan", 3);
        end = p + 3;
    } else {
        end = std::to_chars(p, p + width, value, std::chars_format::general, precision).ptr;
    }
    std::memset(end, ' ', size_t(p + width - end));
    return p + width;
}

void appendGeneral(std::string &out, const char *label, double value)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
    out += "! ";
    out += label;
    out += ": ";
    out.append(text, result.ptr);
    out += '\n';
}

// The header the export writes for an empty header record and the decibel pair format.
std::string floorHeader(const QVector<double> &x)
{
    std::string out = "! Lumetra Touchstone Export\n!\n! MeasurementSettings:\n";
    appendGeneral(out, "StartFrequencyHz", x.first());
    appendGeneral(out, "StopFrequencyHz", x.last());
    out += "! NumberOfPoints: " + std::to_string(x.size()) + "\n";
    out += "!\n! DataOrder: Frequency,S11,S21,S12,S22\n! PairFormat: Decibels,AngleDegrees\n"
           "# Hz S DB R 50\n";
    return out;
}

struct Columns
{
    QVector<double> x;
    QVector<double> re[4];
    QVector<double> im[4];
};

// The floor: header and rows into one buffer (rows in equal slices on as many threads as the
// export may use), then one write.
bool writeFloor(const QString &path, const Columns &c, bool safe)
{
    const std::string header = floorHeader(c.x);
    const qint64 rows = c.x.size();
    const qint64 size = qint64(header.size()) + rows * kRowBytes;
    std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char *>(std::malloc(size_t(size))),
                                                       &std::free);
    if (!buffer)
        return false;
    std::memcpy(buffer.get(), header.data(), header.size());
    char *const rowsBegin = buffer.get() + header.size();
    const auto work = [&c, rowsBegin](qint64 from, qint64 to) {
        char *p = rowsBegin + from * kRowBytes;
        for (qint64 i = from; i < to; ++i) {
            p = field(p, c.x[int(i)], 9, kStimulusWidth);
            for (int k = 0; k < 4; ++k) {
                const double re = c.re[k][int(i)];
                const double im = c.im[k][int(i)];
                p = field(p, 20.0 * std::log10(std::max(1e-20, std::sqrt(re * re + im * im))), 6,
                          kValueWidth);
                p = field(p, std::atan2(im, re) * 57.29577951308232, 6, kValueWidth);
            }
            *p++ = '\n';
        }
    };
    const int threads = int(std::min<qint64>({8, std::max<qint64>(1, rows * kRowBytes >> 20),
                                              qint64(std::max(1u, std::thread::hardware_concurrency()))}));
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t)
        workers.emplace_back(work, rows * t / threads, rows * (t + 1) / threads);
    work(0, rows / threads);
    for (std::thread &worker : workers)
        worker.join();
    if (safe) {
        QSaveFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
               file.write(buffer.get(), size) == size && file.commit();
    }
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    qint64 written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, buffer.get() + written, size_t(size - written));
        if (n <= 0)
            break;
        written += n;
    }
    return ::close(fd) == 0 && written == size;
}

Columns columnsOf(const QVector<TraceFrame> &frames)
{
    Columns c;
    for (int k = 0; k < 4; ++k) {
        if (k == 0)
            c.x = frames[k].x;
        c.re[k] = frames[k].re;
        c.im[k] = frames[k].im;
    }
    return c;
}

struct Spread
{
    double min;
    double median;
    double max;
};

Spread spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

void print(const char *what, const std::vector<double> &values, const char *unit, double scale)
{
    const Spread s = spread(values);
    std::printf("  %-24s min %9.2f  median %9.2f  max %9.2f %s\n", what, s.min * scale, s.median * scale,
                s.max * scale, unit);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 9;
    bool safe = false;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--points") && i + 1 < argc)
            sizes.push_back(std::max(2, std::atoi(argv[++i])));
        else if (!std::strcmp(argv[i], "--safe-floor"))
            safe = true;
    }
    if (sizes.empty())
        sizes = {100001, 1000001};
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::printf("no temporary folder\n");
        return 1;
    }
    const QString ours = dir.filePath(QStringLiteral("export.s2p"));
    const QString floor = dir.filePath(QStringLiteral("floor.s2p"));
    std::printf("Touchstone export (decibels) beside a threaded to_chars floor (%s), %d rounds each\n",
                safe ? "through QSaveFile" : "one write()", rounds);
    for (const int points : sizes) {
        const QVector<TraceFrame> frames = twoPortFrames(points);
        TraceManager manager;
        manager.applyTraceDataBatch(frames);
        const Columns columns = columnsOf(frames);
        std::vector<double> exportSeconds, floorSeconds, ratios;
        for (int round = -1; round < rounds; ++round) {
            QElapsedTimer timer;
            // Alternate which side goes first, so neither always meets the other's dirty pages.
            for (int side = 0; side < 2; ++side) {
                const bool exportSide = (side == 0) == (round % 2 == 0);
                timer.start();
                const bool ok = exportSide ? manager.exportTouchstone(ours, TouchstoneHeaderInfo())
                                           : writeFloor(floor, columns, safe);
                const double seconds = timer.nsecsElapsed() * 1e-9;
                if (!ok) {
                    std::printf("%s failed\n", exportSide ? "export" : "floor");
                    return 1;
                }
                if (round >= 0)
                    (exportSide ? exportSeconds : floorSeconds).push_back(seconds);
            }
            if (round < 0) {
                QFile a(ours);
                QFile b(floor);
                if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) ||
                    a.readAll() != b.readAll()) {
                    std::printf("the floor's bytes differ from the export's at %d points\n", points);
                    return 1;
                }
                continue;
            }
            ratios.push_back(exportSeconds.back() / floorSeconds.back());
        }
        std::printf("%d points, %lld bytes\n", points, QFile(ours).size());
        print("export", exportSeconds, "ms", 1e3);
        print("floor", floorSeconds, "ms", 1e3);
        print("export / floor", ratios, "x (same round)", 1.0);
    }
    return 0;
}
