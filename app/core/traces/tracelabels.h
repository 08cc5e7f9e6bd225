#ifndef LUMETRA_TRACES_TRACELABELS_H
#define LUMETRA_TRACES_TRACELABELS_H

#include "device/vnarecords.h"

#include <QCoreApplication>
#include <QString>

class TraceManager;

// The names every legend, settings page, readout and file reader uses for traces and formats.
class TraceLabels
{
    // Translations of the format names are looked up under the class's former name.
    Q_DECLARE_TR_FUNCTIONS(TraceTableModel)

public:
    TraceLabels() = delete;
    static QString formatName(int format);
    static QString traceLabel(const TraceManager *manager, int id);
    static QString formatValueWithUnit(double value, int format);
};

// "S11", "S21", "S12", "S22"; empty for anything else.
QString sParamName(VnaRecords::SParam sParam);
// Exact, case-sensitive; S11 with *ok false for anything else.
VnaRecords::SParam sParamFromString(const QString &text, bool *ok = nullptr);

#endif
