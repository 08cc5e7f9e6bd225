#include "display/rectangular/rectplotcontext.h"

#include "traces/traceformatinfo.h"
#include "traces/tracelabels.h"

const QMap<int, QString> &plotTraceFormatNames()
{
    static const QMap<int, QString> names = [] {
        QMap<int, QString> m;
        for (const TraceFormats::Info &row : TraceFormats::Table)
            if (row.family != TraceFormats::Family::TimeDomain)
                m.insert(row.format, TraceLabels::formatName(row.format));
        return m;
    }();
    return names;
}
