#ifndef LUMETRA_FILES_REPORTFILE_H
#define LUMETRA_FILES_REPORTFILE_H

#include "files/atomicfile.h"

#include <QJsonValue>
#include <QString>
#include <functional>

// Prints the report into the file at the given path (the printing itself needs the GUI).
using PdfRender = std::function<void(const QString &temporaryPath)>;

// Renders into a temporary file from the pattern (its X's made unique) in the target's folder,
// checks that the result is a PDF and only then writes it whole over the target. The temporary
// file is removed in every case; a failure before the final write leaves the target untouched.
FileWrite writeRenderedPdf(const QString &target, const QString &temporaryPattern, const PdfRender &render,
                           TargetLink link = TargetLink::Follow);

// A report's JSON number: the value, or null when it is not finite.
QJsonValue numberOrNull(double value);

#endif
