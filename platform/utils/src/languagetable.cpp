/*
 * Reads a translation table from an .xlsx workbook, a ZIP archive of XML parts. The shared strings
 * are collected first, because worksheet cells refer to them by index. The first sheet is then
 * streamed cell by cell into rows. The table is written only at the end, so every false return
 * leaves it untouched.
 */
#include "languagetable.h"

#include <KZip>
#include <QXmlStreamReader>
#include <memory>

namespace Utils {

namespace {

constexpr qint64 MaxPartBytes = 32 * 1024 * 1024;

QByteArray readPart(const KArchiveDirectory *root, const QString &name, bool *found)
{
    const KArchiveEntry *entry = root->entry(name);
    *found = entry && entry->isFile();
    if (!*found)
        return QByteArray();
    const auto *file = static_cast<const KArchiveFile *>(entry);
    // The size is checked before data() loads the part into memory; an oversized part counts as
    // not found.
    if (file->size() > MaxPartBytes) {
        *found = false;
        return QByteArray();
    }
    return file->data();
}

// Column index from a cell reference such as "C12" (A = 0).
int columnOf(const QStringRef &ref)
{
    // Reads the letters as a base-26 number with digits 1 to 26: in "AB12", A gives 1, B gives 1 *
    // 26 + 2 = 28, and subtracting 1 yields index 27.
    int column = 0;
    int letters = 0;
    for (const QChar c : ref) {
        if (c < QLatin1Char('A') || c > QLatin1Char('Z'))
            break;
        column = column * 26 + (c.unicode() - 'A' + 1);
        ++letters;
    }
    return letters == 0 ? -1 : column - 1;
}

// The text of an <si> or <is> element: its <t> children, rich-text runs included.
QString readStringItem(QXmlStreamReader &xml)
{
    QString text;
    const QStringRef end = xml.name();
    // Copied, because the reference from name() does not stay valid across readNext().
    const QString endName = end.toString();
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("t"))
            text += xml.readElementText(QXmlStreamReader::IncludeChildElements);
        else if (xml.isEndElement() && xml.name() == endName)
            break;
    }
    return text;
}

} // namespace

bool readLanguageWorkbook(const QString &path, LanguageTableData *table, QString *error)
{
    KZip zip(path);
    if (!zip.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open %1 as a workbook").arg(path);
        return false;
    }
    const KArchiveDirectory *root = zip.directory();
    bool found = false;
    QStringList shared;
    const QByteArray sharedXml = readPart(root, QStringLiteral("xl/sharedStrings.xml"), &found);
    if (found) {
        QXmlStreamReader xml(sharedXml);
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("si"))
                shared.append(readStringItem(xml));
        }
    }
    const QByteArray sheet = readPart(root, QStringLiteral("xl/worksheets/sheet1.xml"), &found);
    if (!found) {
        *error = QStringLiteral("%1 has no first worksheet").arg(path);
        return false;
    }
    QVector<QStringList> rows;
    QXmlStreamReader xml(sheet);
    QStringList row;
    int column = -1;
    QString type;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("row")) {
                row.clear();
            } else if (xml.name() == QLatin1String("c")) {
                column = columnOf(xml.attributes().value(QLatin1String("r")));
                // A cell without a usable reference goes right after the last one stored in the
                // row.
                if (column < 0)
                    column = row.size();
                type = xml.attributes().value(QLatin1String("t")).toString();
            } else if (xml.name() == QLatin1String("is") || xml.name() == QLatin1String("v")) {
                QString value;
                if (xml.name() == QLatin1String("is")) {
                    value = readStringItem(xml);
                } else {
                    value = xml.readElementText();
                    // Type "s" marks the value as an index into the shared strings; a bad index
                    // gives an empty cell.
                    if (type == QLatin1String("s")) {
                        bool ok = false;
                        const int index = value.toInt(&ok);
                        value = ok && index >= 0 && index < shared.size() ? shared.at(index) : QString();
                    }
                }
                // A sheet may omit empty cells, so gaps are padded: when D follows A, the row
                // grows from 1 to 4 entries, with B and C empty. Columns from index 1024 on are
                // ignored, which bounds the padding.
                if (column >= 0 && column < 1024) {
                    while (row.size() <= column)
                        row.append(QString());
                    row[column] = value;
                }
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("row")) {
            rows.append(row);
        }
    }
    // atEnd() is also true after a parse error, so leaving the loop does not prove that the whole
    // sheet was read.
    if (xml.hasError()) {
        *error = QStringLiteral("%1: %2").arg(path, xml.errorString());
        return false;
    }
    if (rows.isEmpty()) {
        *error = QStringLiteral("%1 has no header row").arg(path);
        return false;
    }
    table->columns = rows.first();
    table->rows.clear();
    for (int i = 1; i < rows.size(); ++i) {
        const QStringList &r = rows.at(i);
        // Rows without a key are dropped; when a key repeats, insert() replaces the earlier row
        // with the later one.
        if (!r.isEmpty() && !r.first().isEmpty())
            table->rows.insert(r.first(), r);
    }
    return true;
}

} // namespace Utils
