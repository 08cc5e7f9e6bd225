/*
 * Turns numbers, times and run outcomes into the HTML and CSV text of the production reports. A
 * page grows through PageTemplate: add appends markup with a numbered placeholder and stores its
 * value, and filled passes template and values to fillTemplateOnce. Values go in exactly as given,
 * so free text must pass through escaped first, whereas runNotes escapes its own arguments. The
 * other functions supply the page frame, row starts and small fragments, and none of them keeps
 * state between calls.
 */
#include "production/reportformat.h"

#include <QCoreApplication>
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
    // The sign is judged on the rounded text. With three decimals -0.0004 becomes "-0.000", parses
    // as zero and loses its minus, while -0.0006 stays "-0.001".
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
    // The table runs from the largest unit down, because the first match wins. 999999999.6 has
    // already been rounded to 1000000000 and so reads "1 GHz".
    for (const auto &u : units) {
        if (std::fabs(rounded) >= u.scale)
            return QString::number(rounded / u.scale, 'g', 12) + QLatin1Char(' ') + QLatin1String(u.unit);
    }
    return QString::number(rounded, 'g', 12) + QStringLiteral(" Hz");
}

QString unbroken(const QString &html)
{
    QString text = html;
    // Replaces every space, including one between a tag name and its attributes, so markup passed
    // in must have none inside its tags.
    text.replace(QLatin1Char(' '), QStringLiteral("&nbsp;"));
    return text;
}

QString localTimestamp(const QDateTime &time)
{
    if (!time.isValid())
        return QString();
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QString csvQuote(const QString &text)
{
    QString inner = text;
    // Inner quotes are doubled before the outer pair is added; the other order would double the
    // outer ones too.
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString fillTemplateOnce(const QString &templ, const QStringList &values)
{
    QString out;
    out.reserve(templ.size() + 64);
    const int n = values.size();
    for (int i = 0; i < templ.size(); ++i) {
        const QChar c = templ.at(i);
        // A percent sign without a digit after it is plain text, which lets the "width: 100%" of
        // the style sheet pass unchanged.
        if (c != QLatin1Char('%') || i + 1 >= templ.size() || !templ.at(i + 1).isDigit()) {
            out.append(c);
            continue;
        }
        // The longest placeholder number (up to two digits) that names a value.
        int index = templ.at(i + 1).digitValue();
        int length = 1;
        if (i + 2 < templ.size() && templ.at(i + 2).isDigit()) {
            // With twelve values %12 takes the twelfth; with three it takes the first value
            // followed by a literal 2.
            const int twoDigits = index * 10 + templ.at(i + 2).digitValue();
            if (twoDigits >= 1 && twoDigits <= n) {
                index = twoDigits;
                length = 2;
            }
        }
        if (index >= 1 && index <= n) {
            out.append(values.at(index - 1));
            // Skips the digits; the loop's own step moves past the percent sign. The inserted
            // value went straight to the output and is never scanned.
            i += length;
        } else {
            // The number names no value, as with %0. Only the percent sign is copied here and the
            // digits follow on later passes, so the placeholder stays visible.
            out.append(c);
        }
    }
    return out;
}

PageTemplate::PageTemplate(const QString &start) : m_template(start) {}

PageTemplate &PageTemplate::add(const QString &before, const QString &value)
{
    // The fill reads two digits at most.
    Q_ASSERT(m_values.size() < 99);
    // The value is stored first, so the new size is its placeholder number, starting at %1. The
    // next piece must not begin with a digit: %1 followed by 0 reads as %10 once there are ten
    // values.
    m_values << value;
    m_template += before + QLatin1Char('%') + QString::number(m_values.size());
    return *this;
}

QString PageTemplate::text(const QString &end) const
{
    return m_template + end;
}

QString PageTemplate::filled(const QString &end) const
{
    return fillTemplateOnce(text(end), m_values);
}

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

QString pageStart(StyleSpacing spacing)
{
    static const struct
    {
        const char *selector;
        // Up to two name and value pairs. A rule with one pair leaves the second null, which the
        // loop below skips.
        const char *declarations[2][2];
    } rules[] = {
        {"body", {{"font-family", "sans-serif"}, {"font-size", "10pt"}}},
        {"h1", {{"font-size", "18pt"}, {}}},
        {"table", {{"border-collapse", "collapse"}, {"width", "100%"}}},
        {"th, td", {{"border", "1px solid #666"}, {"padding", "4px"}}},
        {".result", {{"font-size", "22pt"}, {"font-weight", "bold"}}},
        // A number with its unit stays on one line.
        {".n", {{"white-space", "nowrap"}, {}}},
    };
    const bool spaced = spacing == StyleSpacing::Spaced;
    QString style;
    for (const auto &rule : rules) {
        QString selector = QLatin1String(rule.selector);
        if (!spaced)
            selector.replace(QStringLiteral(", "), QStringLiteral(","));
        style += selector + QLatin1String(spaced ? " { " : "{");
        for (const auto &declaration : rule.declarations) {
            if (!declaration[0])
                continue;
            // The h1 rule comes out as "h1 { font-size: 18pt; }" when spaced and
            // "h1{font-size:18pt;}" when compact.
            style += QLatin1String(declaration[0]) + QLatin1String(spaced ? ": " : ":") +
                     QLatin1String(declaration[1]) + QLatin1String(spaced ? "; " : ";");
        }
        style += QLatin1Char('}');
    }
    return QStringLiteral("<html><head><meta charset=\"utf-8\"><style>") + style +
           QStringLiteral("</style></head><body>");
}

QString pageEnd()
{
    return QStringLiteral("</body></html>");
}

QString rowStart(TestOutcome outcome)
{
    if (outcome == TestOutcome::Fail)
        return QStringLiteral("<tr bgcolor=\"#ffd0d0\">");
    if (outcome == TestOutcome::Error)
        return QStringLiteral("<tr bgcolor=\"#ffe2c0\">");
    return QStringLiteral("<tr>");
}

QString verdict(const QString &text, TestOutcome outcome)
{
    return outcome == TestOutcome::Fail || outcome == TestOutcome::Error
               ? QStringLiteral("<b>%1</b>").arg(text)
               : text;
}

QString runTimes(const char *context, const QDateTime &startedAt, const QDateTime &finishedAt)
{
    // An invalid time gives empty text, so a run without an end still prints its End label.
    return fillTemplateOnce(QCoreApplication::translate(context, "<p>Start: %1<br>End: %2</p>"),
                            {localTimestamp(startedAt), localTimestamp(finishedAt)});
}

QString runNotes(const char *context, const QString &error, const QString &restoreError,
                 const QStringList &warnings)
{
    QString html;
    if (!error.isEmpty())
        html += fillTemplateOnce(QCoreApplication::translate(context, "<p><b>Test Error:</b> %1</p>"),
                                 {escaped(error)});
    if (!restoreError.isEmpty())
        html += fillTemplateOnce(QCoreApplication::translate(context, "<p><b>Restore Error:</b> %1</p>"),
                                 {escaped(restoreError)});
    if (!warnings.isEmpty()) {
        QStringList lines;
        // Each warning is escaped before the join, so the line breaks put between them remain
        // markup.
        for (const QString &warning : warnings)
            lines << escaped(warning);
        html += fillTemplateOnce(QCoreApplication::translate(context, "<p><b>Warnings:</b> %1</p>"),
                                 {lines.join(QStringLiteral("<br>"))});
    }
    return html;
}

} // namespace ReportFormat
