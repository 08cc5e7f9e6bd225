/*
 * Reads and writes limit tables as CSV text with a fixed header and five columns. Reading splits
 * the text into lines and the lines into cells, then checks each row with validateLimitRow and
 * compares response units if asked. Writing runs the same row check and quotes the cells. Both
 * directions stop at the first invalid row and name it by its row number, and neither hands over a
 * partial table.
 */
#include "files/limittablecsv.h"

#include <QRegularExpression>

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// The file check uses a fixed range, since the format of the target trace is not known here. The
// row check ignores the unit, which parseLimitTableCsv compares separately.
LimitResponseSpec csvCheckSpec()
{
    LimitResponseSpec response;
    response.unit = LimitUnitNone;
    response.minimum = -500.0;
    response.maximum = 500.0;
    response.decimals = 6;
    response.step = 0.1;
    return response;
}

} // namespace

// Inner quotes are doubled before the outer pair is added, because the other order would double
// the outer pair too. The cell a"b becomes "a""b".
QString csvQuoteLimitCell(const QString &cell)
{
    QString text = cell;
    text.replace(QLatin1Char('"'), QLatin1String("\"\""));
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')))
        text = QLatin1Char('"') + text + QLatin1Char('"');
    return text;
}

// Commas inside quotes belong to the cell, so "1,5",x gives the two cells 1,5 and x. The result is
// false if a quote is still open at the end of the line, though the cells are handed over even
// then.
bool splitLimitCsvLine(const QString &line, QStringList *cells)
{
    QStringList out;
    QString current;
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar ch = line.at(i);
        if (ch == QLatin1Char('"')) {
            if (!quoted) {
                quoted = true;
            } else if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                current.append(ch);
                // Skips the second half of a doubled quote, which would otherwise be taken as the
                // closing one.
                ++i;
            } else {
                quoted = false;
            }
        } else if (ch == QLatin1Char(',') && !quoted) {
            out.append(current);
            current.clear();
        } else {
            current.append(ch);
        }
    }
    // The last cell has no comma after it. An empty line therefore gives one empty cell.
    out.append(current);
    if (cells)
        *cells = out;
    return !quoted;
}

bool parseLimitTableCsv(const QByteArray &data, QList<LimitTableRow> *rows, QString *error,
                        const LimitTableCsvOptions &options, QList<LimitUnitConflict> *conflicts)
{
    if (!rows) {
        setError(error, QStringLiteral("output rows are null"));
        return false;
    }
    if (error)
        error->clear();
    // Checked on the raw bytes, before decoding and splitting use more memory.
    if (data.size() > options.maxBytes) {
        setError(error, QStringLiteral("CSV file exceeds the %1 byte limit").arg(options.maxBytes));
        return false;
    }
    if (conflicts)
        conflicts->clear();

    QString text = QString::fromUtf8(data);
    // A byte order mark left in front would make the first header cell differ from "Type".
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // Lines are split before quotes are considered, so a quoted cell cannot run over a line break.
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    const QStringList lines = text.split(lineBreak);

    const LimitResponseSpec response = csvCheckSpec();
    // Rows collect here and reach the caller after the whole file has passed, so a failure leaves
    // the caller's list as it was.
    QList<LimitTableRow> taken;
    bool haveHeader = false;
    for (int index = 0; index < lines.size(); ++index) {
        // Counts from 1 and includes blank lines, so the number in a message matches the line in a
        // text editor.
        const int n = index + 1;
        const QString &line = lines.at(index);
        if (line.trimmed().isEmpty())
            continue;
        QStringList cells;
        if (!splitLimitCsvLine(line, &cells) || cells.size() != 5) {
            setError(error, QStringLiteral("CSV row %1 must contain exactly five columns").arg(n));
            return false;
        }
        for (QString &cell : cells)
            cell = cell.trimmed();
        if (!haveHeader) {
            for (int c = 0; c < 5; ++c)
                if (cells.at(c).compare(limitTableColumnName(c), Qt::CaseInsensitive) != 0) {
                    setError(error,
                             QStringLiteral("CSV row %1: header must be Type, Begin Stimulus, End Stimulus, "
                                            "Begin Response, End Response")
                                 .arg(n));
                    return false;
                }
            haveHeader = true;
            continue;
        }
        // Tested before the row is added: with a limit of 2, the third data row ends the import.
        // The header and blank lines do not count.
        if (taken.size() >= options.maxRows) {
            setError(error, QStringLiteral("CSV can contain at most %1 data rows").arg(options.maxRows));
            return false;
        }
        const LimitRowCheck check = validateLimitRow(cells, response, options.stimulusKind);
        if (check.status == LimitRowInvalid) {
            setError(error, QStringLiteral("CSV row %1, %2: %3")
                                .arg(QString::number(n), limitTableColumnName(check.column), check.message));
            return false;
        }
        for (int c = 3; c < 5; ++c) {
            double value = 0.0;
            int unit = LimitUnitNone;
            bool hasUnit = false;
            if (cells.at(c).isEmpty() || !parseLimitResponseValue(cells.at(c), &value, &unit, &hasUnit))
                continue;
            // A bare number takes the table's unit and cannot conflict.
            if (!options.checkResponseUnits || !hasUnit || unit == options.responseUnit)
                continue;
            // Recorded before the error exit, so the caller also receives the conflict that
            // stopped the import. If mismatches are tolerated, the list gathers them all and the
            // rows are still accepted.
            if (conflicts)
                conflicts->append(LimitUnitConflict{n, c, unit, options.responseUnit});
            if (options.unitMismatchIsError) {
                setError(error,
                         QStringLiteral("CSV row %1, %2: unit %3 does not match %4")
                             .arg(QString::number(n), limitTableColumnName(c), limitResponseUnitLabel(unit),
                                  limitResponseUnitLabel(options.responseUnit)));
                return false;
            }
        }
        // The type is accepted in any case and stored in capitals.
        cells[0] = cells.at(0).toUpper();
        taken.append(cells);
    }
    if (!haveHeader) {
        setError(error, QStringLiteral("CSV header is missing"));
        return false;
    }
    if (taken.isEmpty()) {
        setError(error, QStringLiteral("CSV file contains no data rows"));
        return false;
    }
    *rows = taken;
    return true;
}

bool writeLimitTableCsv(const QList<LimitTableRow> &rows, QByteArray *out, QString *error, int maxRows,
                        int stimulusKind)
{
    if (!out) {
        setError(error, QStringLiteral("output data is null"));
        return false;
    }
    // Cleared before the checks, so a failed call leaves empty output and not an older document.
    out->clear();
    if (error)
        error->clear();
    if (rows.size() > maxRows) {
        setError(error, QStringLiteral("CSV can contain at most %1 data rows").arg(maxRows));
        return false;
    }
    QString text = QStringLiteral("Type,Begin Stimulus,End Stimulus,Begin Response,End Response\r\n");
    // An empty table is written as one OFF row, because the reader refuses a file without data
    // rows.
    const QList<LimitTableRow> table =
        rows.isEmpty() ? defaultLimitTableRows(LimitUnitDb, stimulusKind) : rows;
    const LimitResponseSpec response = csvCheckSpec();
    for (int i = 0; i < table.size(); ++i) {
        const LimitTableRow &row = table.at(i);
        const LimitRowCheck check = validateLimitRow(row, response, stimulusKind);
        // Incomplete rows pass and keep their blank cells, so an unfinished table can be saved and
        // read back.
        if (check.status == LimitRowInvalid) {
            setError(error,
                     QStringLiteral("Row %1, %2: %3")
                         .arg(QString::number(i + 2), limitTableColumnName(check.column), check.message));
            return false;
        }
        QStringList quoted;
        for (int c = 0; c < 5; ++c)
            quoted.append(csvQuoteLimitCell(c < row.size() ? row.at(c) : QString()));
        text += quoted.join(QLatin1Char(',')) + QLatin1String("\r\n");
    }
    *out = QByteArray("\xEF\xBB\xBF", 3) + text.toUtf8();
    return true;
}
