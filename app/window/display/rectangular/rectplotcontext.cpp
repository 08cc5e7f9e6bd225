#include "display/rectangular/rectplotcontext.h"

#include "traces/traceformatinfo.h"
#include "traces/tracelabels.h"

QMap<int, QString> plotTraceFormatNames()
{
    // Built on every call: the names are in the interface language, which can change while the
    // window runs.
    QMap<int, QString> names;
    for (const TraceFormats::Info &row : TraceFormats::Table)
        if (row.family != TraceFormats::Family::TimeDomain)
            names.insert(row.format, TraceLabels::formatName(row.format));
    return names;
}
