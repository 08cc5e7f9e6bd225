#ifndef LUMETRA_PRODUCTION_REPORTFORMAT_H
#define LUMETRA_PRODUCTION_REPORTFORMAT_H

#include <QString>

// Numbers as a person reads them in the reports' PDFs and the results dialogs. The JSON and CSV
// files keep their exact form for tools. Every function gives "" for a value that is not finite.
namespace ReportFormat {

// The shortest decimals that give the value back (0.1 reads 0.1, not 0.10000000000000001).
QString decimal(double value);
// A level or deviation in dB with a fixed number of decimals (-45.1234 reads -45.123).
QString decibels(double value, int decimals = 3);
// A frequency with its unit, Hz to GHz, to 1 Hz at most (2010066500.0000002 reads 2.0100665 GHz).
QString frequency(double hertz);
// Spaces made non-breaking, so an HTML table cell stays on one line.
QString unbroken(const QString &html);

} // namespace ReportFormat

#endif
