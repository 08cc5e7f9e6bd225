// Every text the program hands to its translator (tr(), QCoreApplication::translate(), the
// QT_TR_NOOP tables and the small translate helpers of a file) has its row in the language table,
// with both columns filled. A walk of the windows only finds the captions it happens to open; this
// reads the source, so a caption shown in one list only is held to the same rule.
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

const QString SourceRoot = QStringLiteral(LUMETRA_SOURCE_ROOT);

// Folders of the program that loads the language table. Updrell and Ventrik never load it.
const QStringList ProgramFolders{QStringLiteral("app"), QStringLiteral("presentation")};

// Translated texts no user reads in the program's language, each with why.
struct Exemption
{
    const char *file; // relative to the source root; every text of the file when text is null
    const char *text;
    const char *reason;
};

const Exemption Exemptions[] = {
    {"app/program/runtime/programentry.cpp", nullptr,
     "command-line help, printed before any table is loaded"},
    {"app/core/runtime/clientfilelogger.cpp", nullptr, "field names of the client log file"},
    {"app/window/mainwindow/mainwindow.cpp", "Ctrl+T", "a key sequence, never shown"},
    {"presentation/src/widgets/markerstatusitem.cpp", "M1R:", "placeholder, replaced before the row shows"},
    {"presentation/src/widgets/markerstatusitem.cpp", "100.123456789GHz",
     "placeholder, replaced before the row shows"},
    {"presentation/src/widgets/markerstatusitem.cpp", "  -100.33dBm",
     "placeholder, replaced before the row shows"},
    {"presentation/src/widgets/markerstatusitem.cpp", "Ls=100.000nH",
     "placeholder, replaced before the row shows"},
    {"presentation/src/widgets/rectangularbottomwidget.cpp", "1MHz",
     "placeholder, replaced by the sweep's start"},
    {"presentation/src/widgets/rectangularbottomwidget.cpp", "2GHz",
     "placeholder, replaced by the sweep's stop"},
};

struct Row
{
    QString english;
    QString chinese;
    int columns = 0;
};

QString unescapeTableText(QString text)
{
    return text.replace(QLatin1String("\\n"), QLatin1String("\n"));
}

QHash<QString, Row> readTable(QString *error)
{
    QHash<QString, Row> rows;
    QFile file(SourceRoot + QStringLiteral("/configuration/language/language.tsv"));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return rows;
    }
    bool header = true;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (header) { // the column names
            header = false;
            continue;
        }
        const QStringList cells = line.split(QLatin1Char('\t'));
        Row row;
        row.columns = cells.size();
        row.english = cells.value(1);
        row.chinese = cells.value(2);
        rows.insert(unescapeTableText(cells.value(0)), row);
    }
    return rows;
}

// The value of one or more adjacent C++ string literals, as the program sees it.
QString literalValue(const QString &literals)
{
    static const QRegularExpression piece(QStringLiteral("\"((?:[^\"\\\\\\n]|\\\\.)*)\""));
    QString joined;
    for (auto it = piece.globalMatch(literals); it.hasNext();)
        joined += it.next().captured(1);
    QString value;
    for (int i = 0; i < joined.size(); ++i) {
        const QChar c = joined.at(i);
        if (c != QLatin1Char('\\') || i + 1 >= joined.size()) {
            value += c;
            continue;
        }
        const QChar e = joined.at(++i);
        if (e == QLatin1Char('n'))
            value += QLatin1Char('\n');
        else if (e == QLatin1Char('t'))
            value += QLatin1Char('\t');
        else if (e == QLatin1Char('u') && i + 4 < joined.size()) {
            value += QChar(joined.mid(i + 1, 4).toUShort(nullptr, 16));
            i += 4;
        } else
            value += e;
    }
    return value;
}

struct Found
{
    QString text;
    QString where; // file:line
    QString file;
};

const QString Literal = QStringLiteral("\"(?:[^\"\\\\\\n]|\\\\.)*\"");
const QString Literals = QStringLiteral("((?:\"(?:[^\"\\\\\\n]|\\\\.)*\"\\s*)+)");

// Helpers of the form  QString name(const char *text) { return QCoreApplication::translate("C", text); }
QSet<QString> helpersDefinedIn(const QString &source)
{
    static const QRegularExpression helper(
        QStringLiteral("QString\\s+(\\w+)\\s*\\(\\s*const\\s+char\\s*\\*\\s*(\\w+)\\s*\\)\\s*\\{\\s*"
                       "return\\s+QCoreApplication::translate\\(\\s*\"[^\"]*\"\\s*,\\s*\\2\\s*\\)"));
    QSet<QString> names;
    for (auto it = helper.globalMatch(source); it.hasNext();)
        names.insert(it.next().captured(1));
    return names;
}

QVector<Found> translatedTexts(QString *error)
{
    QHash<QString, QString> sources; // relative path -> text
    for (const QString &folder : ProgramFolders) {
        QDirIterator it(SourceRoot + QLatin1Char('/') + folder,
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                *error = path + QStringLiteral(": ") + file.errorString();
                return {};
            }
            sources.insert(path.mid(SourceRoot.size() + 1), QString::fromUtf8(file.readAll()));
        }
    }
    QHash<QString, QSet<QString>> helpersByFileName;
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        const QSet<QString> names = helpersDefinedIn(it.value());
        if (!names.isEmpty())
            helpersByFileName[it.key().section(QLatin1Char('/'), -1)] += names;
    }
    static const QRegularExpression include(QStringLiteral("#include\\s+\"([^\"]+)\""));
    QVector<Found> found;
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        const QString &source = it.value();
        QSet<QString> helpers = helpersByFileName.value(it.key().section(QLatin1Char('/'), -1));
        for (auto inc = include.globalMatch(source); inc.hasNext();)
            helpers += helpersByFileName.value(inc.next().captured(1).section(QLatin1Char('/'), -1));
        helpers.insert(QStringLiteral("tr"));
        helpers.insert(QStringLiteral("QT_TR_NOOP"));
        QStringList names = helpers.values();
        names.sort();
        const QRegularExpression byHelper(
            QStringLiteral("(?<![\\w.>])(?:%1)\\(\\s*").arg(names.join(QLatin1Char('|'))) + Literals);
        const QRegularExpression withContext(QStringLiteral("\\b(?:translate|QT_TRANSLATE_NOOP)\\(\\s*") +
                                             Literal + QStringLiteral("\\s*,\\s*") + Literals);
        for (const QRegularExpression *pattern : {&byHelper, &withContext})
            for (auto m = pattern->globalMatch(source); m.hasNext();) {
                const QRegularExpressionMatch match = m.next();
                const QString text = literalValue(match.captured(1));
                if (!text.isEmpty())
                    found.append({text,
                                  QStringLiteral("%1:%2").arg(it.key()).arg(
                                      source.leftRef(match.capturedStart()).count(QLatin1Char('\n')) + 1),
                                  it.key()});
            }
    }
    return found;
}

bool exempt(const Found &f)
{
    // Digits, signs and arrows read the same in every language.
    static const QRegularExpression letter(QStringLiteral("\\p{L}"));
    if (!letter.match(f.text).hasMatch())
        return true;
    for (const Exemption &e : Exemptions)
        if (f.file == QLatin1String(e.file) && (!e.text || f.text == QString::fromUtf8(e.text)))
            return true;
    return false;
}

} // namespace

class TestLanguageSource : public QObject
{
    Q_OBJECT
private slots:
    // The scan itself finds what it must: a plain tr(), a context, a table entry, a file's helper.
    void scanFindsEveryForm()
    {
        QString error;
        const QVector<Found> found = translatedTexts(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QSet<QString> where;
        for (const Found &f : found)
            where.insert(f.file + QLatin1Char('|') + f.text);
        for (const char *expected :
             {"app/core/traces/traceformatinfo.h|Smith(G+jB)",
              "app/core/traces/traceformatinfo.h|Phase (\u00b0)",
              "app/core/rq14/inspectionplan.cpp|Dual-port Open",
              "app/services/factorycal/factorycalibrationsessionstart.cpp|Unable to start factory SOLT_12.",
              "app/program/runtime/programentry.cpp|Restore the last session state"})
            QVERIFY2(where.contains(QString::fromUtf8(expected)), expected);
    }

    void everyTranslatedTextHasItsRow()
    {
        QString error;
        const QHash<QString, Row> table = readTable(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(table.size() > 1000);
        const QVector<Found> found = translatedTexts(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList problems;
        QSet<QString> reported;
        for (const Found &f : found) {
            if (exempt(f) || reported.contains(f.text))
                continue;
            const auto row = table.constFind(f.text);
            QString problem;
            if (row == table.cend())
                problem = QStringLiteral("no row");
            else if (row->columns < 3 || row->english.isEmpty() || row->chinese.isEmpty())
                problem = QStringLiteral("a column is empty");
            if (problem.isEmpty())
                continue;
            reported.insert(f.text);
            problems << QStringLiteral("%1: \"%2\" (%3)").arg(f.where, f.text, problem);
        }
        QVERIFY2(problems.isEmpty(), qPrintable(QLatin1Char('\n') + problems.join(QLatin1Char('\n'))));
    }

    // Every row of the table carries both columns.
    void everyRowHasBothColumns()
    {
        QString error;
        const QHash<QString, Row> table = readTable(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList bad;
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            if (it->columns < 3 || it->english.isEmpty() || it->chinese.isEmpty())
                bad << it.key();
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestLanguageSource)
#include "tst_languagesource.moc"
