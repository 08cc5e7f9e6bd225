#include "production/reportformat.h"

#include <QLocale>
#include <cmath>

namespace ReportFormat {

QString decimal(double value)
{
    if (!std::isfinite(value))
        return QString();
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString decibels(double value, int decimals)
{
    if (!std::isfinite(value))
        return QString();
    QString text = QString::number(value, 'f', decimals);
    // A value that rounds to zero reads 0.000, not -0.000.
    if (text.startsWith(QLatin1Char('-')) && text.toDouble() == 0.0)
        text.remove(0, 1);
    return text;
}

QString frequency(double hertz)
{
    if (!std::isfinite(hertz))
        return QString();
    static const struct
    {
        double scale;
        const char *unit;
    } units[] = {{1e9, "GHz"}, {1e6, "MHz"}, {1e3, "kHz"}};
    // Rounded to whole hertz first, so a grid value a rounding step off reads as the grid value.
    const double rounded = std::round(hertz);
    for (const auto &u : units) {
        if (std::fabs(rounded) >= u.scale)
            return QString::number(rounded / u.scale, 'g', 12) + QLatin1Char(' ') + QLatin1String(u.unit);
    }
    return QString::number(rounded, 'g', 12) + QStringLiteral(" Hz");
}

QString unbroken(const QString &html)
{
    QString text = html;
    text.replace(QLatin1Char(' '), QStringLiteral("&nbsp;"));
    return text;
}

} // namespace ReportFormat
