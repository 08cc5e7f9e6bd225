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

// Texts a file translates that are no literal of its own, each with where their rows are held to
// the rule instead. A new one fails the scan until it is listed here or goes through a helper.
const Exemption TranslatedValues[] = {
    {"app/core/traces/traceformatinfo.cpp", "row->caption", "the captions of the format table"},
    {"app/window/startup/guistartup.cpp", "error.toUtf8().constData()",
     "a start-up error from the texts of the start-up code, read above"},
    {"app/window/scenes/scenepreset.cpp", "name.constData()", "names of the shipped scene files"},
    {"app/window/display/contexts/plotcontextmanager.cpp", "descriptor.title.toUtf8().constData()",
     "the plot titles of the display descriptors"},
    {"app/window/production/z38testpanel.cpp", "z38StandardName(standard).toUtf8().constData()",
     "the standard names of the Z38 item table"},
    {"app/core/production/z38reportdocuments.cpp", "z38StandardName(item.standard).toUtf8().constData()",
     "the standard names of the Z38 item table"},
    {"app/window/mainwindow/mainwindowsession.cpp", "message.toUtf8().constData()",
     "the worker's errorOccurred texts: its own tr() calls, read above"},
    {"app/program/runtime/programentry.cpp", "entry.help",
     "command-line help, printed before any table is loaded"},
};

// A call of the translator up to its text argument: the application's translate() with any
// context, or a bare translate() or QT_TRANSLATE_NOOP() with a literal one.
const QRegularExpression &translateCall()
{
    static const QRegularExpression call(
        QStringLiteral("(?:\\b(?:QCoreApplication|QApplication)::translate\\(\\s*(?:") + Literal +
        QStringLiteral("|[\\w.>-]+)|(?<![\\w.>:])(?:translate|QT_TRANSLATE_NOOP)\\(\\s*") + Literal +
        QStringLiteral(")\\s*,\\s*"));
    return call;
}

struct Scan
{
    QVector<Found> found;
    QStringList unreadable; // file:line: a translated text the scan cannot read
};

int lineOf(const QString &source, int position)
{
    return source.leftRef(position).count(QLatin1Char('\n')) + 1;
}

// The name of the innermost function or named lambda whose body holds position, and the name of
// its first parameter when that is a const char pointer (empty otherwise).
QPair<QString, QString> enclosingFunction(const QString &source, int position)
{
    static const QRegularExpression header(
        QStringLiteral("(\\w+)\\s*(?:=\\s*\\[[^\\]]*\\]\\s*)?\\(([^()]*)\\)\\s*(?:const\\s*|mutable\\s*)?"
                       "(?:->\\s*[\\w:]+\\s*)?\\{"));
    static const QRegularExpression firstParameter(
        QStringLiteral("^\\s*const\\s+char\\s*\\*\\s*(\\w+)\\s*(?:,|$)"));
    static const QSet<QString> keywords{QStringLiteral("if"), QStringLiteral("for"), QStringLiteral("while"),
                                        QStringLiteral("switch"), QStringLiteral("catch")};
    QPair<QString, QString> found;
    for (auto it = header.globalMatch(source.left(position)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (keywords.contains(m.captured(1)))
            continue;
        int depth = 0;
        for (int i = m.capturedEnd() - 1; i < position && depth >= 0; ++i) {
            if (source.at(i) == QLatin1Char('{'))
                ++depth;
            else if (source.at(i) == QLatin1Char('}') && --depth == 0)
                depth = -1;
        }
        if (depth > 0) // still open at position; a later match is nested deeper
            found = {m.captured(1), firstParameter.match(m.captured(2)).captured(1)};
    }
    return found;
}

bool translatedValueExempt(const QString &file, const QString &argument)
{
    for (const Exemption &e : TranslatedValues)
        if (file == QLatin1String(e.file) && (!e.text || argument == QLatin1String(e.text)))
            return true;
    return false;
}

// The helpers a file defines: every function or lambda that hands its first (const char *)
// parameter to the translator, directly or through another helper of the file. A translation of
// anything else that is no literal is reported as unreadable, unless listed above.
QSet<QString> helpersDefinedIn(const QString &file, const QString &source, const QSet<QString> &known,
                               QStringList *unreadable)
{
    QSet<QString> helpers;
    for (auto it = translateCall().globalMatch(source); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // The text argument runs to the next comma or parenthesis outside its own parentheses.
        QString argument;
        int depth = 0;
        for (int i = m.capturedEnd(); i < source.size(); ++i) {
            const QChar c = source.at(i);
            if (depth == 0 && (c == QLatin1Char(',') || c == QLatin1Char(')')))
                break;
            if (c == QLatin1Char('('))
                ++depth;
            else if (c == QLatin1Char(')'))
                --depth;
            argument += c;
        }
        argument = argument.trimmed();
        if (argument.startsWith(QLatin1Char('"')))
            continue; // a literal, read with the others
        const QPair<QString, QString> function = enclosingFunction(source, m.capturedStart());
        if (!function.second.isEmpty() && argument == function.second)
            helpers.insert(function.first);
        else if (!translatedValueExempt(file, argument))
            *unreadable
                << QStringLiteral("%1:%2: %3").arg(file).arg(lineOf(source, m.capturedStart())).arg(argument);
    }
    // Wrappers of a helper: name(const char *text) { return trPage(text) + ...; }
    for (bool grown = true; grown;) {
        grown = false;
        QSet<QString> all = helpers + known;
        all.insert(QStringLiteral("tr"));
        QStringList names = all.values();
        names.sort();
        const QRegularExpression call(
            QStringLiteral("(?<![\\w.>])(?:%1)\\(\\s*(\\w+)\\s*[,)]").arg(names.join('|')));
        for (auto it = call.globalMatch(source); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QPair<QString, QString> function = enclosingFunction(source, m.capturedStart());
            if (!function.second.isEmpty() && m.captured(1) == function.second &&
                !all.contains(function.first)) {
                helpers.insert(function.first);
                grown = true;
            }
        }
    }
    return helpers;
}

bool readSources(QHash<QString, QString> *sources, QString *error)
{
    for (const QString &folder : ProgramFolders) {
        QDirIterator it(SourceRoot + QLatin1Char('/') + folder,
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                *error = path + QStringLiteral(": ") + file.errorString();
                return false;
            }
            sources->insert(path.mid(SourceRoot.size() + 1), QString::fromUtf8(file.readAll()));
        }
    }
    return true;
}

// Every literal handed to the translator in the sources (relative path -> text): through tr(), a
// context, a table entry, or a helper of the file or of a header it includes.
Scan scanSources(const QHash<QString, QString> &sources)
{
    Scan scan;
    QHash<QString, QSet<QString>> helpersByFileName;
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        const QSet<QString> names = helpersDefinedIn(it.key(), it.value(), {}, &scan.unreadable);
        if (!names.isEmpty())
            helpersByFileName[it.key().section(QLatin1Char('/'), -1)] += names;
    }
    static const QRegularExpression include(QStringLiteral("#include\\s+\"([^\"]+)\""));
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        const QString &source = it.value();
        QSet<QString> helpers = helpersByFileName.value(it.key().section(QLatin1Char('/'), -1));
        for (auto inc = include.globalMatch(source); inc.hasNext();)
            helpers += helpersByFileName.value(inc.next().captured(1).section(QLatin1Char('/'), -1));
        // A wrapper of an included helper is one of this file's own.
        QStringList ignored;
        helpers += helpersDefinedIn(it.key(), source, helpers, &ignored);
        helpers.insert(QStringLiteral("tr"));
        helpers.insert(QStringLiteral("QT_TR_NOOP"));
        QStringList names = helpers.values();
        names.sort();
        const QRegularExpression byHelper(
            QStringLiteral("(?<![\\w.>])(?:%1)\\(\\s*").arg(names.join(QLatin1Char('|'))) + Literals);
        const QRegularExpression withContext(translateCall().pattern() + Literals);
        for (const QRegularExpression *pattern : {&byHelper, &withContext})
            for (auto m = pattern->globalMatch(source); m.hasNext();) {
                const QRegularExpressionMatch match = m.next();
                const QString text = literalValue(match.captured(1));
                if (!text.isEmpty())
                    scan.found.append(
                        {text,
                         QStringLiteral("%1:%2").arg(it.key()).arg(lineOf(source, match.capturedStart())),
                         it.key()});
            }
    }
    return scan;
}

Scan translatedTexts(QString *error)
{
    QHash<QString, QString> sources;
    if (!readSources(&sources, error))
        return {};
    return scanSources(sources);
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

// Each text of found that has no row, or a row with an empty column, once, with where it is.
QStringList missingRows(const QVector<Found> &found, const QHash<QString, Row> &table)
{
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
    return problems;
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
        const QVector<Found> found = translatedTexts(&error).found;
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QSet<QString> where;
        for (const Found &f : found)
            where.insert(f.file + QLatin1Char('|') + f.text);
        for (const char *expected :
             {"app/core/traces/traceformatinfo.h|Smith(G+jB)",
              "app/core/traces/traceformatinfo.h|Phase (\u00b0)",
              "app/core/rq14/inspectionplan.cpp|Dual-port Open",
              "app/services/factorycal/factorycalibrationsessionstart.cpp|Unable to start factory SOLT_12.",
              "app/program/runtime/programentry.cpp|Restore the last session state",
              "app/core/production/z38reportdocuments.cpp|Device Serial",
              "app/window/calibration/portextensionpanel.cpp|Port Extension",
              "app/window/calibration/calibrationpanelsteps.cpp|CalibrationStepInitFailed",
              "app/worker/device/testdevicesteps.cpp|VNA worker queue did not complete the configuration "
              "barrier"})
            QVERIFY2(where.contains(QString::fromUtf8(expected)), expected);
    }

    // A caption passed through any helper that translates is held to the rule: one that escapes
    // what it translates, a wrapper of a helper, a named lambda, a helper of an included header.
    // Whatever is translated and is no literal is listed, so a new kind of helper cannot hide.
    void scanSeesThroughEveryHelper()
    {
        QHash<QString, QString> sources;
        sources.insert(
            QStringLiteral("fixture/shared.h"),
            QStringLiteral("inline QString text(const char *source)\n"
                           "{\n"
                           "    const QString translated = QCoreApplication::translate(\"Shared\", source);\n"
                           "    return translated;\n"
                           "}\n"));
        sources.insert(
            QStringLiteral("fixture/report.cpp"),
            QStringLiteral("#include \"fixture/shared.h\"\n"
                           "namespace {\n"
                           "QString escaped(const QString &text) { return text.toHtmlEscaped(); }\n"
                           "QString label(const char *text)\n"
                           "{\n"
                           "    return escaped(QCoreApplication::translate(\"Report\", text));\n"
                           "}\n"
                           "QString caption(const char *word) { return label(word) + QLatin1Char(':'); }\n"
                           "} // namespace\n"
                           "QString Report::page(const QString &kind) const\n"
                           "{\n"
                           "    const auto tr2 = [](const char *t) { return "
                           "QCoreApplication::translate(\"Widget\", t); };\n"
                           "    QString html = label(\"Close\");\n"
                           "    html += label(\"Report Caption Without Row\");\n"
                           "    html += caption(\"Wrapped Caption Without Row\");\n"
                           "    html += tr2(\"Lambda Caption Without Row\");\n"
                           "    html += text(\"Shared Caption Without Row\");\n"
                           "    html += QCoreApplication::translate(\"Report\", kind.toUtf8().constData());\n"
                           "    return html;\n"
                           "}\n"));
        QString error;
        const QHash<QString, Row> table = readTable(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(table.contains(QStringLiteral("Close")));
        const Scan scan = scanSources(sources);
        QCOMPARE(missingRows(scan.found, table).join(QLatin1Char('\n')),
                 QStringLiteral("fixture/report.cpp:14: \"Report Caption Without Row\" (no row)\n"
                                "fixture/report.cpp:15: \"Wrapped Caption Without Row\" (no row)\n"
                                "fixture/report.cpp:16: \"Lambda Caption Without Row\" (no row)\n"
                                "fixture/report.cpp:17: \"Shared Caption Without Row\" (no row)"));
        QCOMPARE(scan.unreadable,
                 QStringList{QStringLiteral("fixture/report.cpp:18: kind.toUtf8().constData()")});
    }

    void everyTranslatedTextHasItsRow()
    {
        QString error;
        const QHash<QString, Row> table = readTable(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(table.size() > 1000);
        const QVector<Found> found = translatedTexts(&error).found;
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QStringList problems = missingRows(found, table);
        QVERIFY2(problems.isEmpty(), qPrintable(QLatin1Char('\n') + problems.join(QLatin1Char('\n'))));
    }

    // Every text handed to the translator is one the scan reads: a literal, or the parameter of a
    // helper whose callers pass literals. Anything else needs its own place where its rows are held.
    void everyTranslatedTextIsReadable()
    {
        QString error;
        const QStringList unreadable = translatedTexts(&error).unreadable;
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(unreadable.isEmpty(), qPrintable(QLatin1Char('\n') + unreadable.join(QLatin1Char('\n'))));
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
