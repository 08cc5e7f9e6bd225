#include "device/vnarecords.h"

const char *VnaRecords::sParamText(SParam sparam)
{
    const SParamInfo *row = sParamInfo(sparam);
    return row ? row->name : nullptr;
}

bool VnaRecords::sParamFromText(const QString &text, SParam *sparam)
{
    for (const SParamInfo &row : SParams) {
        if (text == QLatin1String(row.name)) {
            *sparam = row.sParam;
            return true;
        }
    }
    return false;
}
