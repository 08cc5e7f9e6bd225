#include "device/vnarecords.h"

const char *VnaRecords::sParamText(SParam sparam)
{
    switch (sparam) {
    case SParam::S11:
        return "S11";
    case SParam::S21:
        return "S21";
    case SParam::S12:
        return "S12";
    case SParam::S22:
        return "S22";
    }
    return nullptr;
}
