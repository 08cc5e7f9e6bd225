#ifndef LUMETRA_UTILS_TRANSLATOR_H
#define LUMETRA_UTILS_TRANSLATOR_H

#include "utils/utils_export.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <atomic>

namespace Utils {

// Holds the language table and its active column. Texts the program translates are looked up
// by their source text in the table's key column; a key the table lacks, an empty cell or a
// column the table does not know leaves the text as it is.
class UTILS_EXPORT Translator
{
public:
    static Translator *instance();

    QString currentLanguage() const;
    void setCurrentLanguage(const QString &language);
    // Grows with every change of the language or its table, so texts built from the table can be
    // kept until it moves.
    quint64 revision() const { return m_revision.load(std::memory_order_relaxed); }

    QString languageFilePath() const;
    // Loads the table (an .xlsx workbook) and installs the lookup into the application.
    // False when the file cannot be read; the previous table is then kept.
    bool setLanguageFilePath(const QString &path);

    // The table's text for a key in the current column; null when there is none.
    QString translate(const QString &key) const;
    // The key's text in every language column that has one; empty when the table lacks the key.
    QStringList translations(const QString &key) const;
    QStringList columns() const;
    // The language columns, without the key column that leads the table.
    QStringList languages() const;

private:
    Translator() = default;
    void installIntoApplication();

    mutable QMutex m_mutex;
    QString m_currentLanguage;
    QString m_languageFilePath;
    QStringList m_columns;
    QHash<QString, QStringList> m_rows;
    int m_column = -1;
    bool m_installed = false;
    std::atomic<quint64> m_revision{1};
};

} // namespace Utils

#endif
