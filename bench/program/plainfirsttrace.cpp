// The floor of the program's start: a plain Qt + QCustomPlot program that does only what the
// first screen needs. It shows a window of four plots, starts the simulated server, connects,
// runs the default sweep, fetches the four S-parameters once a full sweep is there and draws them.
// When the four plots have been painted with their traces it prints "DRAWN <ms since start>"
// and quits.
//
//   plainfirsttrace TESSORAD_PROGRAM
#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <qcustomplot.h>

namespace {

constexpr int Points = 401;

// One reply line; empty on failure.
QByteArray query(QTcpSocket &socket, const QByteArray &line)
{
    socket.write(line + '\n');
    QByteArray reply;
    while (!reply.endsWith('\n')) {
        if (!socket.waitForReadyRead(10000))
            return QByteArray();
        reply += socket.readAll();
    }
    reply.chop(1);
    return reply;
}

// "[x,re,im],[x,re,im],..." as x and |S| in dB.
int parseTrace(const QByteArray &text, QVector<double> *x, QVector<double> *db)
{
    x->clear();
    db->clear();
    const QList<QByteArray> items = text.split(']');
    for (const QByteArray &item : items) {
        const int open = item.indexOf('[');
        if (open < 0)
            continue;
        const QList<QByteArray> f = item.mid(open + 1).split(',');
        if (f.size() != 3)
            continue;
        const double re = f.at(1).toDouble();
        const double im = f.at(2).toDouble();
        x->append(f.at(0).toDouble());
        db->append(10.0 * std::log10(std::max(re * re + im * im, 1e-30)));
    }
    return x->size();
}

class PaintWatch : public QObject
{
public:
    using QObject::QObject;
    int painted = 0;
    bool armed = false;
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (armed && event->type() == QEvent::Paint)
            ++painted;
        return QObject::eventFilter(object, event);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer clock;
    clock.start();
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: plainfirsttrace TESSORAD_PROGRAM\n");
        return 2;
    }
    QWidget window;
    window.resize(1280, 850);
    auto *grid = new QGridLayout(&window);
    QVector<QCustomPlot *> plots;
    PaintWatch watch;
    for (int i = 0; i < 4; ++i) {
        auto *plot = new QCustomPlot(&window);
        plot->addGraph();
        plot->xAxis->setRange(10e6, 6e9);
        plot->yAxis->setRange(-80, 5);
        plot->installEventFilter(&watch);
        grid->addWidget(plot, i / 2, i % 2);
        plots << plot;
    }
    window.show();

    QTemporaryDir work;
    QProcess server;
    server.setWorkingDirectory(work.path());
    server.start(QString::fromLocal8Bit(argv[1]),
                 {QStringLiteral("--lumetra-launch"), QStringLiteral("--no-gui"), QStringLiteral("--port"),
                  QStringLiteral("0")});
    QByteArray out;
    static const QRegularExpression listening(
        QStringLiteral("Tessorad listening on [^:\\s]+:(\\d+) control"));
    quint16 port = 0;
    while (!port && server.waitForReadyRead(10000)) {
        out += server.readAllStandardOutput();
        const QRegularExpressionMatch m = listening.match(QString::fromUtf8(out));
        if (m.hasMatch())
            port = quint16(m.captured(1).toUInt());
        app.processEvents();
    }
    if (!port) {
        std::fprintf(stderr, "plainfirsttrace: no server\n");
        return 1;
    }
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(10000))
        return 1;
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    query(socket, "*IDN?");
    query(socket, ":VNA:ACQ:RUN;*OPC?");
    const char *const names[4] = {"S11", "S21", "S12", "S22"};
    QVector<double> x, db;
    // The trace buffer holds the points measured so far; the first full sweep gives all of them.
    QElapsedTimer waiting;
    waiting.start();
    while (parseTrace(query(socket, QByteArray(":VNA:TRAC:DATA? ") + names[0]), &x, &db) < Points) {
        if (waiting.elapsed() > 20000)
            return 1;
        app.processEvents();
    }
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            parseTrace(query(socket, QByteArray(":VNA:TRAC:DATA? ") + names[i]), &x, &db);
        plots[i]->graph(0)->setData(x, db, true);
    }
    watch.armed = true;
    for (QCustomPlot *plot : plots)
        plot->replot();
    while (watch.painted < 4) {
        app.processEvents(QEventLoop::WaitForMoreEvents);
        if (waiting.elapsed() > 30000)
            return 1;
    }
    std::printf("DRAWN %lld\n", static_cast<long long>(clock.elapsed()));
    std::fflush(stdout);
    server.terminate();
    server.waitForFinished(5000);
    return 0;
}
