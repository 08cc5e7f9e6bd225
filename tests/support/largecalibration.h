// Two-port SOLT calibration files of any size, written as text straight to disk: the largest
// calibration an instrument can hold is far too big to build as a JSON document in a test.
#ifndef LUMETRA_TEST_LARGECALIBRATION_H
#define LUMETRA_TEST_LARGECALIBRATION_H

#include <QString>

struct LargeCalibrationShape
{
    int points = 1001;
    int ports = 2;              // 1: Open, Short and Load on port 1 alone
    bool isolation = true;      // an Isolation measurement beside the seven standards
    bool frequencyGrid = false; // a segmented factory calibration's "frequencyGrid"
    QString device;             // "device", the instrument's serial
};

// Open, Short and Load on both ports and a Through with its switch terms (and Isolation), or the
// three standards of port 1, every number written at full precision as a server writes it; true
// when the file was written whole.
bool writeLargeSoltCalibration(const QString &path, const LargeCalibrationShape &shape,
                               QString *error = nullptr);

#endif
