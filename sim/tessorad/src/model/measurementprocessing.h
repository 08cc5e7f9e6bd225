#ifndef TESSORAD_MODEL_MEASUREMENTPROCESSING_H
#define TESSORAD_MODEL_MEASUREMENTPROCESSING_H

#include "model/sparameters.h"

// What turns raw readings into the data a sweep hands out: an active calibration (data stage 1)
// and possibly de-embedding on top (stage 2). The sweep keeps raw readings and processes them
// whenever it hands data out, so a new correction applies to data already taken.
class MeasurementProcessing
{
public:
    virtual ~MeasurementProcessing() = default;
    virtual quint8 dataStage() const = 0;
    virtual SMatrix process(double frequencyHz, const SMatrix &raw) const = 0;
};

#endif
