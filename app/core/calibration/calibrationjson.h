#ifndef LUMETRA_CALIBRATION_CALIBRATIONJSON_H
#define LUMETRA_CALIBRATION_CALIBRATIONJSON_H

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// Small JSON and file helpers shared by the calibration document, kit and merge code.
namespace CalibrationJson {

// Calibration files hold a few thousand points per standard; anything far beyond this is not
// a calibration file and is refused before it is read into memory.
constexpr qint64 maxDocumentBytes = 64 * 1024 * 1024;

enum class ReadStatus { Ok, OpenFailed, ReadFailed, TooLarge };

// Reads a whole file of at most maxDocumentBytes; *errorText gets the file layer's text.
ReadStatus readFile(const QString &path, QByteArray *bytes, QString *errorText = nullptr);

// The root object of the bytes; false for a parse error or a root that is not an object.
// *errorText gets the parser's text (or a fixed text for a non-object root).
bool parseObject(const QByteArray &bytes, QJsonObject *root, QString *errorText = nullptr);

// Writes the object as indented JSON through QSaveFile; nothing changes unless the commit
// succeeds. *errorText gets the save file's text.
enum class WriteStatus { Ok, OpenFailed, ShortWrite, CommitFailed };
WriteStatus writeObject(const QString &path, const QJsonObject &root, QString *errorText = nullptr);
WriteStatus writeBytes(const QString &path, const QByteArray &bytes, QString *errorText = nullptr);

// Measurement types compare without regard to case.
bool isType(const QJsonObject &measurement, const QString &type);
QJsonArray measurementPoints(const QJsonObject &measurement);
// Program metadata tokens compare after trimming and lower-casing.
QString metadataToken(const QJsonValue &value);

// A JSON number that is finite.
bool finiteNumber(const QJsonValue &value, double *out);

} // namespace CalibrationJson

#endif
