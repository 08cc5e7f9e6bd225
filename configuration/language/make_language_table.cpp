// Writes the program's language table, "Language.xlsx", from its tab-separated source: the first
// line names the columns, every other line is a key and its texts (\n, \t and \\ escaped). The workbook is
// the smallest Office Open XML spreadsheet that spreadsheet programs open: one sheet of inline strings.
#include <KZip>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QTextStream>
#include <QXmlStreamWriter>
#include <cstdio>

namespace {

QByteArray xmlDeclaration()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
}

QString columnName(int index)
{
    QString name;
    for (++index; index > 0; index = (index - 1) / 26)
        name.prepend(QChar('A' + (index - 1) % 26));
    return name;
}

QByteArray sheetXml(const QVector<QStringList> &rows)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.writeStartDocument(QStringLiteral("1.0"), true);
    xml.writeStartElement(QStringLiteral("worksheet"));
    xml.writeDefaultNamespace(QStringLiteral("http://schemas.openxmlformats.org/spreadsheetml/2006/main"));
    xml.writeStartElement(QStringLiteral("sheetData"));
    for (int r = 0; r < rows.size(); ++r) {
        xml.writeStartElement(QStringLiteral("row"));
        xml.writeAttribute(QStringLiteral("r"), QString::number(r + 1));
        for (int c = 0; c < rows[r].size(); ++c) {
            xml.writeStartElement(QStringLiteral("c"));
            xml.writeAttribute(QStringLiteral("r"), columnName(c) + QString::number(r + 1));
            xml.writeAttribute(QStringLiteral("t"), QStringLiteral("inlineStr"));
            xml.writeStartElement(QStringLiteral("is"));
            xml.writeStartElement(QStringLiteral("t"));
            xml.writeAttribute(QStringLiteral("xml:space"), QStringLiteral("preserve"));
            xml.writeCharacters(rows[r][c]);
            xml.writeEndElement();
            xml.writeEndElement();
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndDocument();
    return out;
}

// A cell spells a line break as \n, a tab as \t and a backslash as \\, so a text of several
// lines stays one line of the source.
QString unescapeCell(const QString &cell)
{
    if (!cell.contains(QLatin1Char('\\')))
        return cell;
    QString out;
    for (int i = 0; i < cell.size(); ++i) {
        const QChar c = cell.at(i);
        if (c == QLatin1Char('\\') && i + 1 < cell.size()) {
            const QChar next = cell.at(i + 1);
            if (next == QLatin1Char('n') || next == QLatin1Char('t') || next == QLatin1Char('\\')) {
                out += next == QLatin1Char('n')   ? QLatin1Char('\n')
                       : next == QLatin1Char('t') ? QLatin1Char('\t')
                                                  : next;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: make_language_table SOURCE.tsv OUTPUT.xlsx\n");
        return 2;
    }
    QFile source(args.at(1));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "make_language_table: cannot read %s\n", qPrintable(args.at(1)));
        return 1;
    }
    QVector<QStringList> rows;
    const QList<QByteArray> lines = source.readAll().split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        QStringList cells = QString::fromUtf8(line).split(QLatin1Char('\t'));
        for (QString &cell : cells)
            cell = unescapeCell(cell);
        rows.append(cells);
    }
    if (rows.isEmpty()) {
        std::fprintf(stderr, "make_language_table: %s has no header line\n", qPrintable(args.at(1)));
        return 1;
    }

    const QString temporary = args.at(2) + QStringLiteral(".writing");
    QFile::remove(temporary);
    {
        KZip zip(temporary);
        if (!zip.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "make_language_table: cannot write %s\n", qPrintable(temporary));
            return 1;
        }
        const QByteArray relNs = "http://schemas.openxmlformats.org/package/2006/relationships";
        const QByteArray docRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
        zip.writeFile(
            QStringLiteral("[Content_Types].xml"),
            xmlDeclaration() +
                "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                "<Default Extension=\"rels\" "
                "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                "<Override PartName=\"/xl/workbook.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
                "</Types>");
        zip.writeFile(QStringLiteral("_rels/.rels"),
                      xmlDeclaration() + "<Relationships xmlns=\"" + relNs +
                          "\"><Relationship Id=\"rId1\" Type=\"" + docRel +
                          "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
        zip.writeFile(
            QStringLiteral("xl/workbook.xml"),
            xmlDeclaration() +
                "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
                docRel +
                "\"><sheets><sheet name=\"Language\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
        zip.writeFile(QStringLiteral("xl/_rels/workbook.xml.rels"),
                      xmlDeclaration() + "<Relationships xmlns=\"" + relNs +
                          "\"><Relationship Id=\"rId1\" Type=\"" + docRel +
                          "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>");
        zip.writeFile(QStringLiteral("xl/worksheets/sheet1.xml"), sheetXml(rows));
        if (!zip.close()) {
            std::fprintf(stderr, "make_language_table: cannot finish %s\n", qPrintable(temporary));
            return 1;
        }
    }
    QFile::remove(args.at(2));
    if (!QFile::rename(temporary, args.at(2))) {
        std::fprintf(stderr, "make_language_table: cannot place %s\n", qPrintable(args.at(2)));
        return 1;
    }
    return 0;
}
