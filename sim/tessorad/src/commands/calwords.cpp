/*
 * Cuts a calibration command's argument text into unquoted words in one pass over its bytes, and
 * reads a word as a small index.
 */
#include "commands/calwords.h"

#include "scpi/programmessage.h"

namespace CalWords {

QList<QByteArray> split(const QByteArray &arguments)
{
    QList<QByteArray> words;
    QByteArray current;
    char quote = 0;
    bool escape = false;
    bool inWord = false;
    for (const char c : arguments) {
        if (escape) {
            current.append(c);
            escape = false;
            continue;
        }
        // The backslash and the byte after it both stay in the word and skip the quote and blank
        // tests, so an escaped quote neither opens nor closes a quoted part.
        if (c == '\\') {
            current.append(c);
            escape = true;
            inWord = true;
            continue;
        }
        if (quote) {
            current.append(c);
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            current.append(c);
            inWord = true;
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (inWord)
                words.append(ScpiText::unquote(current));
            current.clear();
            inWord = false;
            continue;
        }
        current.append(c);
        inWord = true;
    }
    if (inWord)
        words.append(ScpiText::unquote(current));
    return words;
}

int index(const QByteArray &word)
{
    // Nine digits reach 999999999 at most, which fits an int, so toInt cannot overflow.
    if (word.isEmpty() || word.size() > 9)
        return -1;
    for (const char c : word) {
        if (c < '0' || c > '9')
            return -1;
    }
    return word.toInt();
}

} // namespace CalWords
