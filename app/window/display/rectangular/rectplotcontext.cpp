#include "display/rectangular/rectplotcontext.h"

#include "traces/tracelabels.h"

const QMap<int, QString> &plotTraceFormatNames()
{
    static const QMap<int, QString> names = [] {
        QMap<int, QString> m;
        for (int key : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 19})
            m.insert(key, TraceLabels::formatName(key));
        return m;
    }();
    return names;
}
