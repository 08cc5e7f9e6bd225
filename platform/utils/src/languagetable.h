#ifndef LUMETRA_UTILS_LANGUAGETABLE_H
#define LUMETRA_UTILS_LANGUAGETABLE_H

#include <QHash>
#include <QString>
#include <QStringList>

namespace Utils {

// The first sheet of a language workbook: row 1 names the columns, column A holds the keys.
struct LanguageTableData
{
    QStringList columns;              // header row, column A first
    QHash<QString, QStringList> rows; // key -> cells in column order (column A included)
};

// Reads an Office Open XML workbook (shared or inline strings). False with a reason otherwise.
bool readLanguageWorkbook(const QString &path, LanguageTableData *table, QString *error);

} // namespace Utils

#endif
