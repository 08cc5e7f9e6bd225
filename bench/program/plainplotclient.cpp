// The floor of the window's drawing cost: a plain Qt + QCustomPlot program of four plots (S11,
// S21, S12, S22 in dB) that sets the points, starts the continuous sweep, fetches one VTF1 frame
// per completed sweep (as plainsweepclient schedules it), converts the four traces to dB once and
// asks each plot for a queued replot.
//
//   plainplotclient PORT POINTS [STEP_MS]
//
// With STEP_MS, the floor of drawing a sweep as it arrives: a frame fetched every STEP_MS, and
// whatever it holds (the sweep so far, or a whole one) converted and drawn again, as a plain
// program would.
//
// Runs until its standard input closes or it is terminated; prints "READY" once sweeping, or
// "ERROR <text>" and exits 1.
#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <qcustomplot.h>
#include <unistd.h>

namespace {

constexpr int HeaderSize = 136;

[[noreturn]] void fail(const char *what)
{
    std::printf("ERROR %s\n", what);
    std::fflush(stdout);
    std::exit(1);
}

quint32 be32(const char *p)
{
    const auto *u = reinterpret_cast<const uchar *>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

quint64 be64(const char *p)
{
    return (quint64(be32(p)) << 32) | be32(p + 4);
}

double f64(const char *p)
{
    const quint64 bits = be64(p);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

float f32(const char *p)
{
    const quint32 bits = be32(p);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

class Client
{
public:
    QTcpSocket socket;
    QByteArray buffer;

    void fill()
    {
        if (!socket.waitForReadyRead(10000))
            fail("the server does not answer");
        buffer += socket.readAll();
    }

    QByteArray reply()
    {
        while (buffer.isEmpty())
            fill();
        if (buffer.at(0) == '#') {
            while (buffer.size() < 2)
                fill();
            const int digits = buffer.at(1) - '0';
            while (buffer.size() < 2 + digits)
                fill();
            const int length = buffer.mid(2, digits).toInt();
            const int total = 2 + digits + length;
            while (buffer.size() < total + 1)
                fill();
            const QByteArray block = buffer.mid(2 + digits, length);
            buffer.remove(0, total + (buffer.at(total) == '\n' ? 1 : 0));
            return block;
        }
        int end;
        while ((end = buffer.indexOf('\n')) < 0)
            fill();
        const QByteArray line = buffer.left(end);
        buffer.remove(0, end + 1);
        return line;
    }

    void send(const QByteArray &line)
    {
        socket.write(line + '\n');
        socket.flush();
    }

    QByteArray query(const QByteArray &line)
    {
        send(line);
        return reply();
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4)
        fail("usage: plainplotclient PORT POINTS [STEP_MS]");
    QApplication app(argc, argv);
    const quint16 port = quint16(QByteArray(argv[1]).toUInt());
    const QByteArray points = argv[2];
    const int stepMs = argc == 4 ? QByteArray(argv[3]).toInt() : 0;

    QWidget window;
    auto *grid = new QGridLayout(&window);
    QCustomPlot *plots[4];
    for (int i = 0; i < 4; ++i) {
        plots[i] = new QCustomPlot(&window);
        plots[i]->addGraph();
        plots[i]->yAxis->setRange(-80, 5);
        grid->addWidget(plots[i], i / 2, i % 2);
    }
    window.resize(1600, 900);
    window.show();

    Client c;
    c.socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!c.socket.waitForConnected(10000))
        fail("cannot connect");
    c.socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    c.send(":VNA:ACQuisition:POINTS " + points);
    if (c.query(":VNA:ACQuisition:POINTS?") != points)
        fail("the server did not take the points");
    const double sweepSeconds = c.query(":VNA:ACQuisition:SWEep:TIME?").toDouble();
    if (!(sweepSeconds > 0.0))
        fail("no sweep time");
    c.send(":VNA:ACQuisition:RUN");
    if (c.query(":VNA:ACQuisition:RUN?") != "TRUE")
        fail("the sweep does not run");
    std::printf("READY\n");
    std::fflush(stdout);

    QSocketNotifier in(0, QSocketNotifier::Read);
    QObject::connect(&in, &QSocketNotifier::activated, &app, [&] {
        char byte;
        if (::read(0, &byte, 1) <= 0)
            app.quit();
    });

    // The same schedule as plainsweepclient: fetch when the sweep should be complete.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QElapsedTimer clock;
    clock.start();
    quint64 lastSweep = 0;
    qint64 dueMs = 0;
    bool known = false;
    const double total = points.toDouble();
    QVector<double> x, db;
    quint64 lastSequence = 0;
    // Converts the frame's traces to dB and replots; false when the frame is short.
    auto draw = [&](const QByteArray &frame) {
        const char *d = frame.constData();
        const int n = int(be32(d + 80));
        const quint32 mask = be32(d + 84);
        if (frame.size() < HeaderSize + qint64(n) * 8 * (1 + __builtin_popcount(mask)))
            return false;
        x.resize(n);
        for (int i = 0; i < n; ++i)
            x[i] = f64(d + HeaderSize + 8 * i);
        const char *slot = d + HeaderSize + 8 * qint64(n);
        for (int s = 0; s < 4; ++s) {
            if (!(mask & (1u << s)))
                continue;
            db.resize(n);
            for (int i = 0; i < n; ++i) {
                const double re = f32(slot + 4 * i);
                const double im = f32(slot + 4 * qint64(n) + 4 * i);
                db[i] = 10.0 * std::log10(re * re + im * im);
            }
            slot += 8 * qint64(n);
            plots[s]->graph(0)->setData(x, db, true);
            if (n > 1)
                plots[s]->xAxis->setRange(x.first(), x.last());
            plots[s]->replot(QCustomPlot::rpQueuedReplot);
        }
        return true;
    };
    if (stepMs > 0) {
        QTimer step;
        step.setTimerType(Qt::PreciseTimer);
        QObject::connect(&step, &QTimer::timeout, &app, [&] {
            const QByteArray frame = c.query(":VNA:TRACe:FRAME?");
            if (frame.size() < HeaderSize || !frame.startsWith("VTF1"))
                return;
            const quint64 sequence = be64(frame.constData() + 72);
            if (sequence != lastSequence && draw(frame))
                lastSequence = sequence;
        });
        step.start(stepMs);
        return app.exec();
    }
    auto schedule = [&](qint64 due) {
        dueMs = due;
        timer.start(int(std::max<qint64>(0, due - clock.elapsed())));
    };
    QObject::connect(&timer, &QTimer::timeout, &app, [&] {
        const QByteArray frame = c.query(":VNA:TRACe:FRAME?");
        const qint64 now = clock.elapsed();
        if (frame.size() < HeaderSize || !frame.startsWith("VTF1")) {
            known = false;
            return schedule(now + 20);
        }
        const char *d = frame.constData();
        const bool complete = be32(d + 8) & 1u;
        const quint64 physicalSweep = be64(d + 64);
        const int n = int(be32(d + 80));
        if (complete && physicalSweep != lastSweep) {
            const bool inStep = known && physicalSweep == lastSweep + 1;
            lastSweep = physicalSweep;
            // One conversion to dB per trace and one queued replot per plot for the whole sweep.
            draw(frame);
            return schedule(inStep ? dueMs + qint64(sweepSeconds * 1000.0) : now + 20);
        }
        const double left = std::max(0.0, 1.0 - double(n) / total);
        known = true;
        schedule(now + qint64(left * sweepSeconds * 1000.0) + 5);
    });
    schedule(0);
    return app.exec();
}
