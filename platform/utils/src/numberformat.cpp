#include "utils/numberformat.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>

namespace Utils {

namespace {

struct Prefix
{
    double factor;
    const char *text;
};

// Picks the largest prefix whose factor does not exceed |value| (the smallest one for tiny
// values) and formats value / factor.
QString withPrefix(double value, const Prefix *prefixes, int count, int base, const char *unit, int decimals,
                   bool trimZeros, bool spaced)
{
    if (!std::isfinite(value))
        return QStringLiteral("--");
    decimals = std::max(0, std::min(decimals, 15));
    int chosen = base;
    const double magnitude = std::fabs(value);
    if (magnitude > 0.0) {
        chosen = 0;
        for (int i = 0; i < count; ++i) {
            if (magnitude >= prefixes[i].factor * (1.0 - 1e-12))
                chosen = i;
        }
    }
    QString number = QString::number(value / prefixes[chosen].factor, 'f', decimals);
    if (trimZeros)
        number = trimTrailingZeros(number);
    if (number == QLatin1String("-0"))
        number = QStringLiteral("0");
    return number + (spaced ? QStringLiteral(" ") : QString()) + QLatin1String(prefixes[chosen].text) +
           QLatin1String(unit);
}

const Prefix frequencyPrefixes[] = {{1.0, ""}, {1e3, "k"}, {1e6, "M"}, {1e9, "G"}, {1e12, "T"}};
const Prefix timePrefixes[] = {{1e-15, "f"}, {1e-12, "p"}, {1e-9, "n"}, {1e-6, "u"}, {1e-3, "m"}, {1.0, ""}};

} // namespace

QString trimTrailingZeros(QString number)
{
    if (number.contains(QLatin1Char('.'))) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(QLatin1Char('.')))
            number.chop(1);
    }
    return number;
}

QString normalizeFrequency(double hz, int decimals)
{
    return withPrefix(hz, frequencyPrefixes, 5, 0, "Hz", decimals, false, false);
}

QString normalizeFrequency(double hz, bool trimZeros, bool spaced)
{
    return withPrefix(hz, frequencyPrefixes, 5, 0, "Hz", 9, trimZeros, spaced);
}

QString normalizeTimeSpan(double seconds, int decimals, bool trimZeros)
{
    return withPrefix(seconds, timePrefixes, 6, 5, "s", decimals, trimZeros, false);
}

QString mkdirs(const QString &path)
{
    if (path.trimmed().isEmpty())
        return {};
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!QDir().mkpath(absolute))
        return {};
    return absolute.endsWith(QLatin1Char('/')) ? absolute : absolute + QLatin1Char('/');
}

} // namespace Utils
