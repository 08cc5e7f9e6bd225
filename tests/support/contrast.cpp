/*
 * Measures how strongly text stands out by counting the colours of a picture. The commonest colour
 * becomes the ground, and the others are compared with it through ratio, which rests on the
 * weighted, linearised channels of relativeLuminance. Nothing is kept between calls.
 */
#include "contrast.h"

#include <QHash>
#include <QImage>
#include <algorithm>
#include <cmath>

namespace Contrast {

namespace {

double linear(double channel)
{
    // Undoes the sRGB encoding of a channel in 0 to 1: 0.5 takes the power branch and gives (0.555
    // / 1.055)^2.4, about 0.214.
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

} // namespace

double relativeLuminance(const QColor &color)
{
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

double ratio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Reading read(const QImage &picture, int minimumPixels)
{
    Reading reading;
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            ++counts[line[x] & 0xffffff];
    }
    // An empty picture has no first key to start from; it yields invalid colours and ratio 1.
    if (counts.isEmpty())
        return reading;
    QRgb ground = counts.constBegin().key();
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        if (it.value() > counts.value(ground))
            ground = it.key();
    reading.ground = QColor(ground);
    // With no other colour frequent enough, ink stays equal to ground and the ratio stays 1.
    reading.ink = reading.ground;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        if (it.value() < minimumPixels)
            continue;
        const double r = ratio(QColor(it.key()), reading.ground);
        if (r > reading.ratio) {
            reading.ratio = r;
            reading.ink = QColor(it.key());
        }
    }
    return reading;
}

} // namespace Contrast
