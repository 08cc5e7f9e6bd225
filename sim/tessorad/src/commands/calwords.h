#ifndef TESSORAD_COMMANDS_CALWORDS_H
#define TESSORAD_COMMANDS_CALWORDS_H

#include <QByteArray>
#include <QList>

// The calibration commands take blank-separated words ("5 1 2", "Through \"My Thru\""); quoted
// words keep their blanks and lose their quotes.
namespace CalWords {
QList<QByteArray> split(const QByteArray &arguments);
// A non-negative decimal index; -1 when the word is none.
int index(const QByteArray &word);
} // namespace CalWords

#endif
