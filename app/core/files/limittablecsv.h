#ifndef LUMETRA_FILES_LIMITTABLECSV_H
#define LUMETRA_FILES_LIMITTABLECSV_H

#include "files/limittable.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

constexpr int kLimitTableMaxRows = 100;
constexpr int kLimitTableMaxBytes = 1048576;

struct LimitTableCsvOptions
{
    int stimulusKind = LimitStimulusFrequency;
    int maxRows = kLimitTableMaxRows;
    int maxBytes = kLimitTableMaxBytes;
    bool checkResponseUnits = false;
    bool unitMismatchIsError = false;
    int responseUnit = LimitUnitNone;
};

struct LimitUnitConflict
{
    int row = 0; // 1-based line number
    int column = 0;
    int foundUnit = LimitUnitNone;
    int expectedUnit = LimitUnitNone;
};

QString csvQuoteLimitCell(const QString &cell);
// False when a quote is left open at the end of the line.
bool splitLimitCsvLine(const QString &line, QStringList *cells);

// Strict: either the whole table or one message naming line and column; rows untouched on failure.
bool parseLimitTableCsv(const QByteArray &data, QList<LimitTableRow> *rows, QString *error,
                        const LimitTableCsvOptions &options, QList<LimitUnitConflict> *conflicts = nullptr);
bool writeLimitTableCsv(const QList<LimitTableRow> &rows, QByteArray *out, QString *error, int maxRows,
                        int stimulusKind);

#endif
