// Draws the electronic calibration unit's connection pictures shown before an electronic
// calibration: the analyser, the cables and the unit (or the loads of the isolation step), with
// English and Chinese captions. Run once with the output folder; the PNGs are bundled as
// resources (resources/image/ecal_*.png).
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <cmath>
#include <cstdio>

namespace {

// The drawing functions use fixed coordinates meant for this size; only the caption's width is
// calculated from it.
const QSize kSize(701, 443);
const QColor kGround(0xEF, 0xEE, 0xF3);
const QColor kBody(0x3A, 0x46, 0x50);
const QColor kPanel(0x24, 0x2C, 0x33);
const QColor kScreen(0x1D, 0x6D, 0x9F);
const QColor kText(0x2C, 0x3A, 0x45);
const QColor kConnector(0xC9, 0xA2, 0x4A);
const QColor kCableA(0xE0, 0x6C, 0x1F);
const QColor kCableB(0x2E, 0x8B, 0x57);

struct Texts
{
    // main fills these by position, so the order here must match its lists.
    QString analyser, port1, port2, unit, rf1, rf2, caption, load;
};

// The ring has a radius of 13 and the label box starts or ends 16 from the centre, leaving a small
// gap. The painter's pen, brush and font stay changed, which is why each drawing function sets its
// own.
void connector(QPainter &p, const QPointF &centre, const QString &label, bool labelBelow)
{
    p.setPen(QPen(kPanel, 2));
    p.setBrush(kConnector);
    p.drawEllipse(centre, 13, 13);
    p.setBrush(kPanel);
    p.drawEllipse(centre, 5, 5);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(14);
    f.setBold(true);
    p.setFont(f);
    const QRectF box(centre.x() - 60, labelBelow ? centre.y() + 16 : centre.y() - 36, 120, 20);
    p.drawText(box, Qt::AlignCenter, label);
}

// Besides drawing, hands back the port centres, from which picture starts the cables. Both
// pointers must be valid.
void analyser(QPainter &p, const Texts &t, QPointF *port1, QPointF *port2)
{
    const QRectF body(40, 70, 260, 190);
    p.setPen(Qt::NoPen);
    p.setBrush(kBody);
    p.drawRoundedRect(body, 14, 14);
    p.setBrush(kScreen);
    p.drawRoundedRect(QRectF(60, 88, 150, 100), 6, 6);
    // A trace on the screen.
    QPainterPath trace;
    trace.moveTo(66, 170);
    // A bell curve across the screen: at x = 69 it rises the full 60 to y = 110, and at both ends
    // it is practically back on the baseline of 170.
    for (int x = 0; x <= 138; x += 3)
        trace.lineTo(66 + x, 170 - 60 * std::exp(-std::pow((x - 69) / 22.0, 2)));
    p.setPen(QPen(QColor(0xFF, 0xE0, 0x40), 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(trace);
    p.setPen(Qt::NoPen);
    p.setBrush(kPanel);
    // Two columns by three rows: i = 5 lands at x 260, y 156.
    for (int i = 0; i < 6; ++i)
        p.drawRoundedRect(QRectF(226 + (i % 2) * 34, 92 + (i / 2) * 32, 26, 22), 4, 4);
    *port1 = QPointF(110, 225);
    *port2 = QPointF(230, 225);
    connector(p, *port1, t.port1, false);
    connector(p, *port2, t.port2, false);
    p.setPen(kText);
    QFont f = p.font();
    f.setPixelSize(18);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(body.left(), body.top() - 34, body.width(), 28), Qt::AlignCenter, t.analyser);
}

// Counterpart of analyser: draws the box and returns the two connector centres as cable ends.
void unit(QPainter &p, const Texts &t, QPointF *rf1, QPointF *rf2)
{
    const QRectF body(470, 110, 190, 120);
    p.setPen(Qt::NoPen);
    p.setBrush(kBody);
    p.drawRoundedRect(body, 12, 12);
    p.setBrush(QColor(0x40, 0xB5, 0xFF));
    p.drawEllipse(QPointF(640, 128), 5, 5);
    *rf1 = QPointF(515, 200);
    *rf2 = QPointF(615, 200);
    connector(p, *rf1, t.rf1, false);
    connector(p, *rf2, t.rf2, false);
    p.setPen(kText);
    QFont f = p.font();
    f.setPixelSize(18);
    f.setBold(true);
    p.setFont(f);
    // The title box reaches 20 past the body on either side, giving a longer name room.
    p.drawText(QRectF(body.left() - 20, body.top() - 34, body.width() + 40, 28), Qt::AlignCenter, t.unit);
}

// From a connector facing down to one facing down (sag below both), or into a load from above.
void cable(QPainter &p, const QPointF &from, const QPointF &to, const QColor &colour, double sag,
           bool intoLoad = false)
{
    QPainterPath path(from);
    // The control points lie straight below the ends, so the cable hangs. From y 225 to y 200 with
    // a sag of 170 its midpoint is at y 340, above the caption at 383. For a load the second
    // control point lies above the end, so the cable arrives from the top.
    path.cubicTo(from + QPointF(0, sag), to + QPointF(0, intoLoad ? -sag : sag), to);
    p.setBrush(Qt::NoBrush);
    // Drawn twice, 9 wide in a darker shade and then 6 wide on top, which leaves an outline of 1.5
    // on each side.
    p.setPen(QPen(colour.darker(140), 9, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(path);
    p.setPen(QPen(colour, 6, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(path);
}

// Everything is measured from end: the metal part starts 4 above it, the body follows at 12 below
// and the label at 54 below.
void load(QPainter &p, const QPointF &end, const QString &label)
{
    p.setPen(QPen(kPanel, 2));
    p.setBrush(kConnector);
    p.drawRoundedRect(QRectF(end.x() - 12, end.y() - 4, 24, 16), 3, 3);
    p.setBrush(kBody);
    p.drawRoundedRect(QRectF(end.x() - 16, end.y() + 12, 32, 38), 5, 5);
    p.setPen(kText);
    QFont f = p.font();
    f.setPixelSize(14);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(end.x() - 70, end.y() + 54, 140, 20), Qt::AlignCenter, label);
}

void caption(QPainter &p, const QString &text)
{
    p.setPen(kText);
    QFont f = p.font();
    f.setPixelSize(17);
    f.setBold(false);
    p.setFont(f);
    p.drawText(QRectF(20, 383, kSize.width() - 40, 50), Qt::AlignCenter | Qt::TextWordWrap, text);
}

QImage picture(const Texts &t, bool isolation)
{
    QImage image(kSize, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so the ground is filled before painting.
    image.fill(kGround);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPointF port1, port2;
    analyser(p, t, &port1, &port2);
    if (isolation) {
        const QPointF end1(430, 290), end2(570, 290);
        // The cable stops 4 above the load's point, exactly at the top of its metal part. The
        // loads are painted afterwards and cover the rounded cable ends.
        cable(p, port1, end1 - QPointF(0, 4), kCableA, 110, true);
        cable(p, port2, end2 - QPointF(0, 4), kCableB, 90, true);
        load(p, end1, t.load);
        load(p, end2, t.load);
    } else {
        QPointF rf1, rf2;
        unit(p, t, &rf1, &rf2);
        // Different sags keep the two cables apart where they run side by side.
        cable(p, port1, rf1, kCableA, 170);
        cable(p, port2, rf2, kCableB, 120);
    }
    caption(p, t.caption);
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    // Drawing text needs the application object, as Qt's font system depends on it.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_connection_pictures OUTPUT_FOLDER\n");
        return 2;
    }
    // The folder must already exist, because QImage::save does not create one.
    const QString out = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    const Texts en{QStringLiteral("VNA"),
                   QStringLiteral("Port 1"),
                   QStringLiteral("Port 2"),
                   QStringLiteral("Calibration unit"),
                   QStringLiteral("RF A"),
                   QStringLiteral("RF B"),
                   QStringLiteral("Connect each VNA port to a different RF port of the calibration unit."),
                   QStringLiteral("Load")};
    const Texts zh{QStringLiteral("VNA"),
                   QString::fromUtf8("端口 1"),
                   QString::fromUtf8("端口 2"),
                   QString::fromUtf8("电子校准件"),
                   QStringLiteral("RF A"),
                   QStringLiteral("RF B"),
                   QString::fromUtf8("将 VNA 的每个端口连接到电子校准件的不同射频端口。"),
                   QString::fromUtf8("负载")};
    // The isolation texts differ only in the caption, so the rest is copied.
    Texts enIso = en;
    enIso.caption = QStringLiteral("Connect a load to each cable and tighten both connections.");
    Texts zhIso = zh;
    zhIso.caption = QString::fromUtf8("在每根电缆上接负载并拧紧两个连接。");
    bool ok = picture(en, false).save(out + QStringLiteral("ecal_connection_en.png"));
    // With ok on the right of &&, each picture is still drawn and saved after an earlier failure,
    // and one failure is enough for exit code 1.
    ok = picture(zh, false).save(out + QStringLiteral("ecal_connection_zh.png")) && ok;
    ok = picture(enIso, true).save(out + QStringLiteral("ecal_isolation_connection_en.png")) && ok;
    ok = picture(zhIso, true).save(out + QStringLiteral("ecal_isolation_connection_zh.png")) && ok;
    return ok ? 0 : 1;
}
