#ifndef LUMETRA_TRACES_TOUCHSTONE_H
#define LUMETRA_TRACES_TOUCHSTONE_H

#include <QByteArray>
#include <QString>
#include <QVector>
#include <array>
#include <functional>

// The descriptive comment header of an exported two-port Touchstone file.
struct TouchstoneHeaderInfo
{
    QString manufacturer;
    QString model;
    QString serialNumber;
    QString firmwareVersion;
    QString exportTime;
    bool hasSweepSettings = false;
    QString sweepType;
    double ifBandwidthHz = 0.0;
    double sourcePowerDbm = 0.0;
    int averageCount = 0;
    bool hasCalibration = false;
    bool correctionOn = false;
    QString calibrationType;
    QString calibrationFile;
    QString isolationSource;
};

enum class TouchstonePairFormat { RI, MA, DB };

// Two-port data in file order S11, S21, S12, S22; frequency in Hz. An absent parameter has
// empty vectors and is written as zeros.
struct TouchstoneTwoPort
{
    QVector<double> frequency;
    std::array<QVector<double>, 4> re;
    std::array<QVector<double>, 4> im;
};

// Version 1 ".s2p" text with LF line ends (the file is written in text mode).
QByteArray buildTouchstone(const TouchstoneHeaderInfo &info, TouchstonePairFormat format,
                           const TouchstoneTwoPort &data);
// Takes the next bytes of the text in file order; false stops the writing.
using TouchstoneWriteFunction = std::function<bool(const char *bytes, qint64 size)>;
// The text of buildTouchstone, handed to `write` in pieces in file order; a large one is formatted
// on several threads while the pieces before go out. False as soon as `write` fails.
bool writeTouchstone(const TouchstoneHeaderInfo &info, TouchstonePairFormat format,
                     const TouchstoneTwoPort &data, const TouchstoneWriteFunction &write);
// Reads a Touchstone 1.1 two-port file: the option line by its tokens (any order and case,
// GHz, S, MA and R 50 where it is silent, or when it is missing), '!' comments anywhere, one
// line of nine numbers per frequency. Refused with *error set, naming the line where there is
// one: other parameters than S, another reference than 50 ohm, an unknown option, a field that
// is not a number or lies outside the double range, Touchstone 2.0 keywords, one-port data, a
// file without data.
bool parseTouchstone(const QByteArray &content, TouchstoneTwoPort *out, QString *error);

#endif
