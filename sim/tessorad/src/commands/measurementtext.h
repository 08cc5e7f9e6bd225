#ifndef TESSORAD_COMMANDS_MEASUREMENTTEXT_H
#define TESSORAD_COMMANDS_MEASUREMENTTEXT_H

#include <QByteArray>
#include <QtGlobal>

// Number and word forms shared by the measurement commands.
namespace MeasurementText {
// A finite decimal number making up the whole (trimmed) text.
bool parseNumber(const QByteArray &text, double *value);
// Unsigned decimal digits only.
bool parseCount(const QByteArray &text, quint32 *value);
// TRUE/FALSE, ON/OFF, 1/0 (case-free).
bool parseSwitch(const QByteArray &text, bool *value);
QByteArray booleanText(bool value);
// Whole numbers without a fraction (so a start sent as 10000000 reads back as 10000000), other
// values in the shortest form that reads back to the same double.
QByteArray formatNumber(double value);
// An f32 with the nine significant digits that read back to the same f32: the bytes of
// QByteArray::number(double(value), 'g', 9), written without going through QString.
QByteArray formatFloat(float value);
void appendFloat(QByteArray &out, float value);
// Room formatFloat's text always fits in.
constexpr int FloatTextMax = 32;
} // namespace MeasurementText

#endif
