/*
 * Declares the limit table's text rows, its checked results and the numeric segments made from
 * them. Rows stay as text while they are edited or stored. validateLimitRow judges one row, and
 * buildLimitSegments turns the complete, active ones into numbers. The stimulus kind must be the
 * same in every call made for one table, since it decides which units are accepted.
 */
#ifndef LUMETRA_FILES_LIMITTABLE_H
#define LUMETRA_FILES_LIMITTABLE_H

#include <QList>
#include <QString>
#include <QStringList>

// Five text cells: Type, Begin Stimulus, End Stimulus, Begin Response, End Response.
using LimitTableRow = QStringList;

// Values of TraceManager::SweepType.
enum LimitStimulusKind { LimitStimulusFrequency = 0, LimitStimulusPower = 1, LimitStimulusTime = 2 };

// The numbers must match TraceFormats::Unit, which limittable.cpp asserts at compile time.
enum LimitResponseUnit {
    LimitUnitNone = 0,
    LimitUnitDb = 1,
    LimitUnitDegree = 2,
    LimitUnitRad = 3,
    LimitUnitOhm = 4,
    LimitUnitSiemens = 5,
    LimitUnitNs = 6
};

// Both bounds are inclusive and are compared with the number as typed, without unit conversion.
struct LimitResponseSpec
{
    int unit = LimitUnitNone;
    double minimum = -500.0;
    double maximum = 500.0;
    int decimals = 6;
    double step = 0.1;
};

// Incomplete means that the filled cells are valid but at least one is blank. Such a row may be
// stored in CSV but gives no segment.
enum LimitRowStatus { LimitRowComplete = 0, LimitRowIncomplete = 1, LimitRowInvalid = 2 };

struct LimitRowCheck
{
    int status = LimitRowComplete;
    // Stays -1 when no single column is to blame, such as for a wrong cell count.
    int column = -1;
    QString message;
};

// Stimulus values are in hertz, dBm or seconds, and begin does not exceed end.
struct LimitSegment
{
    double beginStimulus = 0.0;
    double endStimulus = 0.0;
    double beginResponse = 0.0;
    double endResponse = 0.0;
    bool isMax = false;
};

QString limitTableColumnName(int column);
QString limitStimulusKindName(int kind);
QString limitStimulusBaseUnit(int kind);
QString limitResponseUnitText(int unit);
QString limitResponseUnitLabel(int unit);
int limitResponseUnitForFormat(int format);
LimitResponseSpec limitResponseSpecForFormat(int format);

bool parseLimitStimulusUnit(const QString &unit, int kind, double *scale, QString *canonical = nullptr);
bool parseLimitStimulusValue(const QString &text, int kind, double *value);
bool parseLimitResponseValue(const QString &text, double *value, int *unit = nullptr,
                             bool *hasUnit = nullptr);
bool parseLimitCell(int column, const QString &text, double *value, int kind);

QString formatLimitStimulusValue(double value, int kind, const QString &currentText = QString());
QString formatLimitResponseValue(double value, int unit);

LimitRowCheck validateLimitRow(const LimitTableRow &row, const LimitResponseSpec &response, int kind);
QList<LimitTableRow> defaultLimitTableRows(int responseUnit, int kind);
QList<LimitTableRow> normalizeLimitTableRows(const QList<LimitTableRow> &rows, int responseUnit);
QList<LimitSegment> buildLimitSegments(const QList<LimitTableRow> &rows, const LimitResponseSpec &response,
                                       int kind);

#endif
