#ifndef LUMETRA_FILES_TDRCSV_H
#define LUMETRA_FILES_TDRCSV_H

#include <QByteArray>

struct TdrResult;

// The complete TDR CSV document of one result (UTF-8, LF line ends); never empty.
QByteArray buildTdrCsv(const TdrResult &result);

#endif
