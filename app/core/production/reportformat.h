#ifndef LUMETRA_PRODUCTION_REPORTFORMAT_H
#define LUMETRA_PRODUCTION_REPORTFORMAT_H

#include "production/testoutcome.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// What the production reports share: numbers as a person reads them in the PDFs and the results
// dialogs, the quoting of the CSV tables, and the pieces of the printed page. The JSON and CSV
// files keep their exact numbers for tools. Every number function gives "" for a value that is not
// finite.
namespace ReportFormat {

// The shortest decimals that give the value back (0.1 reads 0.1, not 0.10000000000000001).
QString decimal(double value);
// A level or deviation in dB with a fixed number of decimals (-45.1234 reads -45.123).
QString decibels(double value, int decimals = 3);
// A frequency with its unit, Hz to GHz, to 1 Hz at most (2010066500.0000002 reads 2.0100665 GHz).
QString frequency(double hertz);
// Spaces made non-breaking, so an HTML table cell stays on one line.
QString unbroken(const QString &html);
// A time as the page shows it: local, ISO 8601 with milliseconds and no zone; "" when unset.
QString localTimestamp(const QDateTime &time);

// A quoted CSV field: every double quote doubled and the whole wrapped in quotes, whatever it holds
// (an empty text is two quotes), so a comma, quote or line break inside stays in its field.
QString csvQuote(const QString &text);

// Fills %1..%n of the template in one pass: a placeholder inside a value stays as it is.
QString fillTemplateOnce(const QString &templ, const QStringList &values);

// A fixed template written in reading order: each piece is the markup ahead of one placeholder and
// the value that goes there. The placeholder numbers follow from the order of the pieces, so a field
// is added in its place alone; the whole is then filled in one pass.
class PageTemplate
{
public:
    explicit PageTemplate(const QString &start = QString());
    PageTemplate &add(const QString &before, const QString &value);
    // The template text, "%1".."%n" in the order the pieces were added, then end.
    QString text(const QString &end = QString()) const;
    QString filled(const QString &end = QString()) const;

private:
    QString m_template;
    QStringList m_values;
};

// <, >, & and the double quote as entities, for every text put into a page.
QString escaped(const QString &text);

// The reports' page start up to the open body: UTF-8, one style sheet of the same rules for both.
// Each report keeps the spacing its style sheet has always been written with.
enum class StyleSpacing { Spaced, Compact };
QString pageStart(StyleSpacing spacing);
QString pageEnd();

// A table row's start: a failing row and a broken one stand out, each in its own colour.
QString rowStart(TestOutcome outcome);
// A verdict text (already escaped) for a table cell: bold when the item failed or broke.
QString verdict(const QString &text, TestOutcome outcome);

// The run's start and end times in one paragraph, translated in the report's context.
QString runTimes(const char *context, const QDateTime &startedAt, const QDateTime &finishedAt);
// Why a run ended as it did: its error, restore error and warnings (each escaped here), each
// paragraph only when there is something to say. The texts are translated in the report's context.
QString runNotes(const char *context, const QString &error, const QString &restoreError,
                 const QStringList &warnings);

} // namespace ReportFormat

#endif
