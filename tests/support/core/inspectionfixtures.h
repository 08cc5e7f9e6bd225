#ifndef LUMETRA_TESTS_INSPECTIONFIXTURES_H
#define LUMETRA_TESTS_INSPECTIONFIXTURES_H

#include "rq14/inspectionrecords.h"

#include <QByteArray>

// The simulated server's word for what a port of the device under test is fitted with
// ("SET dut.port1 <word>").
inline QByteArray fixtureWord(InspectionFixture fixture)
{
    switch (fixture) {
    case InspectionFixture::CalibrationLoad:
        return "LOAD";
    case InspectionFixture::OrdinaryLoad:
        return "OLOAD";
    case InspectionFixture::CalibrationShort:
        return "SHORT";
    case InspectionFixture::CalibrationOpen:
        return "OPEN";
    case InspectionFixture::Unterminated:
        return "NONE";
    case InspectionFixture::Through:
        return "THROUGH";
    }
    return "NONE";
}

#endif
