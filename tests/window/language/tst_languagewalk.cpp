// Walks the running window in each language of the table: every side page, the quick page, the
// title bar's menus and the dialogs they open, then every widget and action that exists by then.
// A caption that is a raw table key, or in Chinese a caption of Latin words only, names a row the
// table lacks.
#include "contrast.h"
#include "controls/filedialogs.h"
#include "controls/messagedialog.h"
#include "device/vnaasyncconfigurator.h"
#include "display/contexts/plotcontextmanager.h"
#include "display/legends/markerlegend.h"
#include "display/rectangular/rectangulardisplay.h"
#include "display/settings/quicksettingswidget.h"
#include "files/limittable.h"
#include "mainwindow/aboutdialog.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/menucontainer.h"
#include "mainwindow/preferencedialog.h"
#include "mainwindow/titlebar.h"
#include "markers/markerdisplaybinding.h"
#include "markers/markermanager.h"
#include "presentation/input/touchnumkeyboard.h"
#include "presentation/theme/thememanager.h"
#include "presentation/widgets/buttons.h"
#include "presentation/widgets/choicebuttons.h"
#include "production/z38testpanel.h"
#include "runtime/externalprocessmanager.h"
#include "runtime/instancecontext.h"
#include "runtime/settingsfiles.h"
#include "slowsweep.h"
#include "tessoradfixture.h"
#include "testpaths.h"
#include "traces/tracemanager.h"
#include "utils/stylehelper.h"
#include "utils/translator.h"
#include "windowstartup.h"
#include "windowtestsupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
#include <QtTest>
#include <algorithm>
#include <graph/abstractgraph.h>
#include <graph/tabletgraphsettingsmanager.h>
#include <memory>
#include <qcustomplot.h>

namespace {

// Reduces a widget's text to the words a reader sees, so that the same caption compares equal
// wherever it appears. "Save && Load" becomes "Save & Load", "&File" becomes "File", and runs of
// white space shrink to one space.
QString plain(QString text)
{
    // Rich text is resolved first, since that step also decodes entities. With the ampersands
    // removed beforehand, "&amp;" would be left as "amp;".
    if (Qt::mightBeRichText(text)) {
        QTextDocument document;
        document.setHtml(text);
        text = document.toPlainText();
    }
    // Drops an ampersand only when something other than white space follows it, which is how a
    // shortcut letter is marked; the one in "A & B" stays.
    text.remove(QRegularExpression(QStringLiteral("&(?=\\S)")));
    return text.simplified();
}

// Where each caption was seen, for the failure message.
using Captions = QMap<QString, QString>;

// Keeps the first place a caption was seen and ignores later ones, so a text that appears on many
// pages gives one fault. The place reads as class name and object name, "QLabel#title" for
// example, or the class alone for an unnamed object.
void addCaption(Captions *captions, const QString &text, const QObject *where)
{
    const QString caption = plain(text);
    if (caption.isEmpty() || captions->contains(caption))
        return;
    QString path = QString::fromLatin1(where->metaObject()->className());
    if (!where->objectName().isEmpty())
        path += QLatin1Char('#') + where->objectName();
    captions->insert(caption, path);
}

// The tests are separate ifs rather than a chain, because one widget can match several: a menu is
// also a window and also has actions. Visibility is not asked, so a caption counts as soon as its
// widget exists.
void collectWidget(QWidget *widget, Captions *captions)
{
    if (widget->isWindow())
        addCaption(captions, widget->windowTitle(), widget);
    if (auto *label = qobject_cast<QLabel *>(widget))
        addCaption(captions, label->text(), widget);
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        addCaption(captions, button->text(), widget);
    if (auto *box = qobject_cast<QGroupBox *>(widget))
        addCaption(captions, box->title(), widget);
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        addCaption(captions, edit->placeholderText(), widget);
    // Reads the whole list, not just the current entry, so a text that shows only when the list is
    // opened is held to the rule as well.
    if (auto *combo = qobject_cast<QComboBox *>(widget))
        for (int i = 0; i < combo->count(); ++i)
            addCaption(captions, combo->itemText(i), widget);
    if (auto *tabs = qobject_cast<QTabBar *>(widget))
        for (int i = 0; i < tabs->count(); ++i)
            addCaption(captions, tabs->tabText(i), widget);
    if (auto *list = qobject_cast<QListWidget *>(widget))
        for (int i = 0; i < list->count(); ++i)
            addCaption(captions, list->item(i)->text(), widget);
    // Column headings come from the model. The orientation stands in the loop condition, so a
    // vertical header, with its row numbers, contributes nothing.
    if (auto *header = qobject_cast<QHeaderView *>(widget))
        if (QAbstractItemModel *model = header->model())
            for (int i = 0; i < model->columnCount() && header->orientation() == Qt::Horizontal; ++i)
                addCaption(captions, model->headerData(i, Qt::Horizontal).toString(), widget);
    if (auto *menu = qobject_cast<QMenu *>(widget))
        addCaption(captions, menu->title(), widget);
    // Takes the title and all the choices, since the button's own face need not show the choices
    // that are not selected.
    if (auto *choice = qobject_cast<EnumTextButton *>(widget)) {
        addCaption(captions, choice->titleText(), widget);
        for (const auto &entry : choice->enums())
            addCaption(captions, entry.text, widget);
    }
    if (auto *menuButton = qobject_cast<MenuButton *>(widget)) {
        addCaption(captions, menuButton->titleText(), widget);
        for (const auto &entry : menuButton->menuItems())
            addCaption(captions, entry.displayName, widget);
    }
    // A menu's entries are reached here, as QMenu holds them as actions of the widget. The action
    // is passed as the place, so a fault names the action and not the menu that shows it.
    for (QAction *action : widget->actions())
        if (!action->isSeparator())
            addCaption(captions, action->text(), action);
}

// allWidgets() includes hidden widgets and those without a parent, but nothing that has not been
// built yet. That is why the walk opens pages and dialogs before it calls this.
void collectAll(Captions *captions)
{
    for (QWidget *widget : QApplication::allWidgets())
        collectWidget(widget, captions);
}

// Words a caption may keep in Latin letters in every language: units, parameter and trace names,
// names of products and standards.
bool isNeutralWord(const QString &word)
{
    // Words are matched whole and with their case, so "Test" and "TEST" need an entry each. An
    // entry here excuses the word in every caption, hence only words that stay Latin in Chinese
    // too belong in the list.
    static const QSet<QString> words = {
        // units and their prefixes
        QStringLiteral("Hz"),
        QStringLiteral("kHz"),
        QStringLiteral("MHz"),
        QStringLiteral("GHz"),
        QStringLiteral("dB"),
        QStringLiteral("dBm"),
        QStringLiteral("deg"),
        QStringLiteral("s"),
        QStringLiteral("ms"),
        QStringLiteral("us"),
        QStringLiteral("ns"),
        QStringLiteral("ps"),
        QStringLiteral("fs"),
        QStringLiteral("m"),
        QStringLiteral("mm"),
        QStringLiteral("um"),
        QStringLiteral("cm"),
        QStringLiteral("km"),
        QStringLiteral("ft"),
        QStringLiteral("in"),
        QStringLiteral("V"),
        QStringLiteral("mV"),
        QStringLiteral("A"),
        QStringLiteral("mA"),
        QStringLiteral("W"),
        QStringLiteral("mW"),
        QStringLiteral("Ohm"),
        QStringLiteral("F"),
        QStringLiteral("pF"),
        QStringLiteral("nF"),
        QStringLiteral("uF"),
        QStringLiteral("fF"),
        QStringLiteral("H"),
        QStringLiteral("nH"),
        QStringLiteral("pH"),
        QStringLiteral("uH"),
        QStringLiteral("mH"),
        QStringLiteral("U"),
        QStringLiteral("k"),
        QStringLiteral("M"),
        QStringLiteral("G"),
        QStringLiteral("T"),
        QStringLiteral("n"),
        QStringLiteral("p"),
        QStringLiteral("u"),
        QStringLiteral("pts"),
        QStringLiteral("C"),
        QStringLiteral("dBc"),
        QStringLiteral("X"),
        QStringLiteral("Y"),
        QStringLiteral("R"),
        QStringLiteral("j"),
        QStringLiteral("Z"),
        QStringLiteral("Q"),
        QStringLiteral("L"),
        QStringLiteral("x"),
        // product, format and standard names
        QStringLiteral("Lumetra"),
        QStringLiteral("Tessorad"),
        QStringLiteral("Corvane"),
        QStringLiteral("OrvaCAL"),
        QStringLiteral("Halyard"),
        QStringLiteral("SCPI"),
        QStringLiteral("VNA"),
        QStringLiteral("USB"),
        QStringLiteral("LAN"),
        QStringLiteral("IP"),
        QStringLiteral("TCP"),
        QStringLiteral("CSV"),
        QStringLiteral("Touchstone"),
        QStringLiteral("TDR"),
        QStringLiteral("DTF"),
        QStringLiteral("IF"),
        QStringLiteral("IFBW"),
        QStringLiteral("RBW"),
        QStringLiteral("CW"),
        QStringLiteral("SOLT"),
        QStringLiteral("TRL"),
        QStringLiteral("SOL"),
        QStringLiteral("SOLR"),
        QStringLiteral("PLL"),
        QStringLiteral("RF"),
        QStringLiteral("RFU"),
        QStringLiteral("DUT"),
        QStringLiteral("ID"),
        QStringLiteral("sim"),
        QStringLiteral("VSWR"),
        QStringLiteral("SWR"),
        QStringLiteral("Smith"),
        QStringLiteral("ECal"),
        QStringLiteral("Qt"),
        QStringLiteral("vnaz"),
        QStringLiteral("csv"),
        QStringLiteral("s1p"),
        QStringLiteral("s2p"),
        QStringLiteral("json"),
        QStringLiteral("Z38"),
        QStringLiteral("S2P"),
        QStringLiteral("UID"),
        QStringLiteral("RQ"),
        QStringLiteral("min"),
        QStringLiteral("Ls"),
        QStringLiteral("Cs"),
        QStringLiteral("Lp"),
        QStringLiteral("Cp"),
        QStringLiteral("Rs"),
        QStringLiteral("Rp"),
        // the factory-calibration page's English title (other languages translate it)
        QStringLiteral("FactoryCal"),
        // the production pages' fixed names ("Z38 Test", "Z38PCBA TEST", "RQ14 Test", "PCBA TEST")
        QStringLiteral("Test"),
        QStringLiteral("TEST"),
        QStringLiteral("PCBA"),
        QStringLiteral("Z38PCBA"),
        QStringLiteral("RQ14"),
        // each language keeps its own name in the language menu
        QStringLiteral("English"),
    };
    // Names with a number in them, matched as a whole word: "S21", "Tr1", "M2R", "Port1" and
    // "SIM0001" pass. "AB12" does not, since two letters need at least three digits after them.
    static const QRegularExpression parameter(QStringLiteral(
        "^(S\\d\\d|Tr\\d+|M\\d+[RD]?|R\\d+|P\\d+|Port\\d+|[A-Z]\\d+|[A-Z]{1,4}\\d{3,}|\\d+[A-Za-z]{0,3})$"));
    return words.contains(word) || parameter.match(word).hasMatch();
}

// A key of the language table left untranslated: Name(Context), a key with underscores, or a
// word of joined capitalised parts (CalibrationOpen).
bool looksLikeKey(const QString &caption)
{
    // The three shapes are, for example, "Stop(GraphLabel)", "F_Sweep" and "CalibrationOpen". A
    // caption with a space in it matches none of them, so ordinary phrases pass.
    static const QRegularExpression keyShape(
        QStringLiteral("^(\\w+\\(\\w+\\)|[A-Za-z]+_[A-Za-z0-9_]*|[A-Z][a-z]+(?:[A-Z][a-z]+)+)$"));
    // "FactoryCal" has the shape of joined capitalised parts but is a real title; the list of
    // neutral words keeps it from being reported.
    return keyShape.match(caption).hasMatch() && !isNeutralWord(caption);
}

// Looks for one character in the block range of the common Chinese ideographs. Chinese punctuation
// such as full-width brackets lies outside it, so a Latin caption with only such marks still
// counts as untranslated.
bool hasHan(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x3400 && c.unicode() <= 0x9fff)
            return true;
    return false;
}

// A Chinese caption in Latin words only, none of them neutral.
bool untranslatedInChinese(const QString &caption)
{
    // One ideograph is enough to accept the whole caption, so a translated text may contain any
    // Latin word, such as a product name, without that word being listed.
    if (hasHan(caption))
        return false;
    // A word starts with a letter, so "10MHz" gives "MHz" and a bare number gives no word at all;
    // such a caption is not reported. "S21 dB" passes as both words are neutral, while "Port
    // Extension" is reported.
    static const QRegularExpression wordPattern(QStringLiteral("[A-Za-z][A-Za-z0-9]*"));
    auto it = wordPattern.globalMatch(caption);
    bool foreign = false;
    while (it.hasNext()) {
        const QString word = it.next().captured();
        if (!isNeutralWord(word))
            foreign = true;
    }
    return foreign;
}

// Captions that are data rather than the program's words: paths, addresses, versions, names of
// files the user made.
bool isData(const QString &caption)
{
    // The alternatives without a closing $ need only match the start, so "1.2.3 beta" or
    // "/home/data" is data whatever follows. Those with it must match to the end: "setup.vnaz"
    // passes, but "my setup.vnaz" does not, since a file name may hold no space here.
    static const QRegularExpression data(
        QStringLiteral("^(/"
                       "|[A-Za-z]:|\\d+\\.\\d+\\.\\d+|\\S*\\.(vnaz|csv|s\\dp|json|png|cal|calkit)$|SIM\\d+|"
                       "https?:|[0-9a-f]{7,40}$|[A-Z]{2,4}\\d+(\\.\\d+)+$)"));
    return data.match(caption).hasMatch();
}

// The side menu's production-test titles: the names the procedures are known by, in every language.
const QStringList FixedTestTitles = {QStringLiteral("Z38 Test"), QStringLiteral("Z38PCBA TEST"),
                                     QStringLiteral("RQ14 Test")};

} // namespace

// Qt Test runs the slots in the order they are declared. The root folder and the language table
// are prepared once and shared; windows, servers and the current device are made and released
// inside each test that needs them.
class LanguageWalkTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyCaptionTranslated_data();
    void everyCaptionTranslated();
    void languageMenuAsksAndStores();
    void windowPictures_data();
    void windowPictures();
    void everyPageReadable_data();
    void everyPageReadable();
    void menuMarksStandOut_data();
    void menuMarksStandOut();
    void slowSweepKeepsTheLastOneBehind_data();
    void slowSweepKeepsTheLastOneBehind();

private:
    // Holds the files of the whole run. It is a member so that it outlasts each window; the folder
    // is deleted with the test object, after cleanupTestCase().
    QTemporaryDir m_root;
};

void LanguageWalkTest::initTestCase()
{
    QVERIFY(m_root.isValid());
    QString error;
    // Done once, before any test builds a window, so that the windows find the prepared root.
    QVERIFY2(prepareWindowTestRoot(m_root.path(), &error), qPrintable(error));
    // The table is loaded only here. The tests merely choose the current language, so without this
    // step every key would stay untranslated.
    QVERIFY(loadInstalledLanguages());
}

void LanguageWalkTest::cleanupTestCase()
{
    InstanceContext::releaseAll();
}

void LanguageWalkTest::everyCaptionTranslated_data()
{
    QTest::addColumn<QString>("language");
    // CTest runs each language in a process of its own (LUMETRA_WALK_LANGUAGE); by hand both run.
    const QString only = qEnvironmentVariable("LUMETRA_WALK_LANGUAGE");
    // An unset variable reads as empty and adds both rows. With "English" or "Chinese" the process
    // gets just its own row.
    if (only.isEmpty() || only == QLatin1String("English"))
        QTest::newRow("English") << QStringLiteral("English");
    if (only.isEmpty() || only == QLatin1String("Chinese"))
        QTest::newRow("Chinese") << chineseLanguage();
}

void LanguageWalkTest::everyCaptionTranslated()
{
    QFETCH(QString, language);
    Utils::StyleHelper::setCurrentLanguage(language);
    // Picks the expected texts further down and switches on the check for Latin words, which makes
    // sense only for the Chinese interface.
    const bool chinese = language != QLatin1String("English");

    // Declared ahead of the manager and the window, so it is destroyed after them and the window
    // never outlives the server it talks to.
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QString error;
    QVERIFY2(InstanceContext::switchDevice(QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38"), &error),
             qPrintable(error));
    // Runs on every way out, a failed check included, and puts the process back on no device. It
    // stands after the switch, so it is armed only once the switch succeeded.
    auto restore = qScopeGuard([]() { InstanceContext::switchDevice(QString(), QString()); });
    // MainWindow takes this pointer by reference, since a unique_ptr cannot be copied. It stays
    // outside the inner block so that it is still there while the window is destroyed.
    std::unique_ptr<ExternalProcessManager> manager = std::make_unique<FixtureServerManager>(server.port());
    {
        MainWindow window(manager, true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(window.configurator()->isConnected(), 60000);

        // Words drawn on the plots follow the language too: the reference marker's name and the
        // limit verdict.
        RectPlotContext *plot = window.plotContextManager()->context(0);
        TraceManager *traces = plot->traceManager;
        // Prefers the active trace, then the first live one, then 1 when the list is empty:
        // value(0, 1) gives the default instead of failing on an empty list.
        const int trace =
            traces->activeTraceId() > 0 ? traces->activeTraceId() : traces->liveTraceIds().value(0, 1);
        // Waits for real sweep data. The pointer is tested before its size and fetched again on
        // each try, because the data may not exist at first; the markers and limits below need
        // points to work on.
        QTRY_VERIFY_WITH_TIMEOUT(traces->traceData(trace) && traces->traceData(trace)->x.size() > 10, 60000);
        QVERIFY(plot->markerManager->setActive(trace, 1, true));
        QCOMPARE(markerLabelText(plot->markerManager, trace, 1),
                 chinese ? QString::fromUtf8("参考") : QStringLiteral("Ref"));
        // A copy, so the first and last stimulus below come from the same sweep even if a new one
        // arrives meanwhile.
        const QVector<double> x = traces->traceData(trace)->x;
        // An upper limit of -300 over the whole sweep, which the simulated trace is bound to
        // exceed. The verdict is thus known in advance to be a failure, and its wording can be
        // compared.
        plot->display->setLimitRows(
            trace,
            {LimitTableRow{QStringLiteral("MAX"), formatLimitStimulusValue(x.first(), LimitStimulusFrequency),
                           formatLimitStimulusValue(x.last(), LimitStimulusFrequency), QStringLiteral("-300"),
                           QStringLiteral("-300")}});
        plot->display->setLimitTestEnabled(trace, true);
        // Starts as true, so the check for a failure below can pass only if limitResult() has
        // really written its answer.
        bool passed = true;
        QTRY_VERIFY_WITH_TIMEOUT(plot->display->limitResult(trace, &passed), 20000);
        QVERIFY(!passed);
        QVERIFY(!plot->display->limitBlockLines().isEmpty());
        // Compares what follows the first space: the line begins with another word, and the
        // verdict is the rest.
        QCOMPARE(plot->display->limitBlockLines().first().text.section(QLatin1Char(' '), 1),
                 chinese ? QString::fromUtf8("失败") : QStringLiteral("FAIL"));
        // The limit test and the marker are switched off again before the walk, so the pages are
        // collected with the plot back to normal.
        plot->display->setLimitTestEnabled(trace, false);
        plot->markerManager->setActive(trace, 1, false);

        Captions captions;
        // Titles are addressed by position, counted from 0: 7 is the factory calibration and 8
        // onwards are the three production tests. A page added before them shifts these numbers,
        // and also page 8 in everyPageReadable().
        MenuContainer *menu = window.menuContainer();
        // Every side-menu title is translated except the three production tests'.
        QCOMPARE(menu->titles().value(7),
                 chinese ? QString::fromUtf8("出厂校准") : QStringLiteral("FactoryCal"));
        QCOMPARE(menu->titles().mid(8), FixedTestTitles);
        // Pages are shown one at a time and the event loop runs in between, so widgets built on
        // first showing and texts set by queued calls exist when the captions are collected. The
        // map gathers them over all pages.
        for (int i = 0; i < menu->pages().size(); ++i) {
            QVERIFY(menu->showPage(i));
            QCoreApplication::processEvents();
            collectAll(&captions);
        }
        // The same call opens the quick page and, after its captions are read, closes it again.
        window.onQuickTriggered();
        QCoreApplication::processEvents();
        collectAll(&captions);
        window.onQuickTriggered();

        // The title bar's menus are widgets of their own; these entries open dialogs.
        for (const char *name : {"preferenceAction", "aboutAction", "scpiAction"}) {
            QAction *action = window.titleBar()->systemMenu()->findChild<QAction *>(QLatin1String(name));
            QVERIFY2(action, name);
            // The lines after this one run with the dialog open. They rely on the action returning
            // at once; a dialog that ran its own event loop would hold the walk here.
            action->trigger();
            QCoreApplication::processEvents();
            collectAll(&captions);
            // Hides the dialog just read, and anything else open beside the window, before the
            // next entry is triggered. The captions stay in the map, so nothing is lost by hiding.
            for (QWidget *top : QApplication::topLevelWidgets())
                if (top != &window && top->isVisible() && !qobject_cast<QMenu *>(top))
                    top->hide();
        }
        // The restart question of the language and theme choices.
        for (QAction *action : window.titleBar()->languageActions())
            if (!action->isChecked()) {
                // One language that is not the current one is enough to bring up the question. It
                // is never answered with OK here, so no new language is stored.
                action->trigger();
                break;
            }
        QCoreApplication::processEvents();
        collectAll(&captions);

        // Data and the fixed titles are let through first. A raw key is a fault in both languages;
        // a caption of Latin words is one in Chinese only, as it is what English should look like.
        QStringList faults;
        for (auto it = captions.constBegin(); it != captions.constEnd(); ++it) {
            const QString &caption = it.key();
            if (isData(caption) || FixedTestTitles.contains(caption))
                continue;
            if (looksLikeKey(caption) || (chinese && untranslatedInChinese(caption)))
                faults << QStringLiteral("\"%1\" (%2)").arg(caption, it.value());
        }
        // The question and the keypad are windows of their own, so they would stay open beside the
        // next test if nobody closed them.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (qobject_cast<Controls::MessageDialog *>(widget) ||
                qobject_cast<Controls::TouchNumKeyboard *>(widget))
                widget->close();
        Controls::MessageDialog::takeRecords();
        // Prints each fault on a line of its own before the single check, so one run lists all the
        // missing rows instead of stopping at the first.
        for (const QString &fault : qAsConst(faults))
            qWarning().noquote() << "no row for" << fault;
        QVERIFY2(faults.isEmpty(),
                 qPrintable(QStringLiteral("%1 captions lack a row (listed above)").arg(faults.size())));
    }
}

namespace {

// Gives the visible message dialog, or null when none is open. A closed dialog can still be among
// the top-level widgets, which is why visibility is asked.
Controls::MessageDialog *openQuestion()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<Controls::MessageDialog *>(widget))
            if (dialog->isVisible())
                return dialog;
    return nullptr;
}

// Reads the settings file as plain text, so it sees what has reached the disk and not what a
// settings object still holds in memory. An empty result means no file or no such line.
QString storedLanguage()
{
    QFile file(uiSettingsFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The name "Language=" is nine characters long, and what follows is the value as written.
    // Trimming also removes the carriage return of a Windows line ending.
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Language=")))
            return line.mid(9).trimmed();
    return QString();
}

} // namespace

// The System menu starts with Language: one entry per language, the active one checked; another
// one asks for a restart, and only OK stores it (the running window keeps its language).
void LanguageWalkTest::languageMenuAsksAndStores()
{
    // Set before the window is built, so its menus are made in Chinese and the Chinese entry is
    // the checked one.
    Utils::StyleHelper::setCurrentLanguage(chineseLanguage());
    // No simulated server here: the menu and the settings file are all this test needs, so the
    // window is made without waiting for a connection.
    std::unique_ptr<ExternalProcessManager> manager = std::make_unique<ExternalProcessManager>();
    MainWindow window(manager, false);
    QMenu *system = window.titleBar()->systemMenu();
    QVERIFY(!system->actions().isEmpty());
    QMenu *language = system->actions().first()->menu();
    QVERIFY(language);
    QCOMPARE(language->title(), QString::fromUtf8("语言"));
    QStringList texts;
    for (QAction *action : language->actions())
        texts << action->text();
    QCOMPARE(texts, QStringList({QStringLiteral("English"), QString::fromUtf8("中文")}));
    // The positions are sure because the list of texts, order included, has just been compared.
    QAction *english = language->actions().at(0);
    QAction *chinese = language->actions().at(1);
    QVERIFY(chinese->isChecked());
    QCOMPARE(chinese->data().toString(), QString::fromUtf8("中文(全)"));

    // The active language asks nothing.
    chinese->trigger();
    QVERIFY(!openQuestion());

    // May be empty when no language was ever stored. Cancel has to leave it as it was in that case
    // too.
    const QString before = storedLanguage();
    english->trigger();
    Controls::MessageDialog *question = openQuestion();
    QVERIFY(question);
    QCOMPARE(question->text(), QString::fromUtf8("语言更改需要重启后才能生效。"));
    QTest::mouseClick(question->findChild<QPushButton *>(QStringLiteral("messageCancelButton")),
                      Qt::LeftButton);
    // Triggering a checkable entry moves the check mark at once, before the question is answered.
    // Cancel therefore has to bring it back to the running language, and the file must not have
    // changed.
    QTRY_VERIFY(chinese->isChecked());
    QCOMPARE(storedLanguage(), before);

    english->trigger();
    // Looked up again, since the dialog of the first round need not exist any more.
    question = openQuestion();
    QVERIFY(question);
    QTest::mouseClick(question->findChild<QPushButton *>(QStringLiteral("messageOkButton")), Qt::LeftButton);
    // OK writes the choice to the file. The write may follow the click a little later, so it is
    // waited for.
    QTRY_COMPARE(storedLanguage(), QStringLiteral("English"));
    // The translator still works in Chinese: a change while running would leave half of the
    // existing captions in the old language. The check mark already stands on English, the choice
    // for the next start.
    QCOMPARE(Utils::Translator::instance()->currentLanguage(), QString::fromUtf8("中文(全)"));
    QVERIFY(english->isChecked());
}

namespace {

// Rec. 601 luma of a colour.
int luma(QRgb c)
{
    // The weights add up to 1000, so the result lies between 0 and 255 and can index a histogram
    // of 256 places. Pure red gives 299 * 255 / 1000 = 76.
    return (299 * qRed(c) + 587 * qGreen(c) + 114 * qBlue(c)) / 1000;
}

// The spread between a picture's most common luma and the farthest one that covers at least
// a few pixels: what a reader sees as ink against ground.
int inkContrast(const QImage &image)
{
    QVector<int> histogram(256, 0);
    // A format without transparency, so each pixel read below is a plain colour.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            ++histogram[luma(rgb.pixel(x, y))];
    const int ground = int(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
    // A shade counts as ink from one pixel in 400, but at least four. A 24 x 24 icon needs 4
    // pixels and a 200 x 100 picture 50, so a few stray pixels at the edge of a shape do not pass
    // for ink.
    const int needed = std::max(4, rgb.width() * rgb.height() / 400);
    // Stays 0 for a picture of one shade and for an empty one, so an icon that was not drawn at
    // all fails the caller's bar.
    int best = 0;
    for (int l = 0; l < 256; ++l)
        if (histogram[l] >= needed)
            best = std::max(best, std::abs(l - ground));
    return best;
}

// The most common luma, taken as the background. Of two equally common ones the darker wins, and
// an empty picture gives 0.
int groundLuma(const QImage &image)
{
    QVector<int> histogram(256, 0);
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            ++histogram[luma(rgb.pixel(x, y))];
    return int(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
}

// The installed program's window on the simulated server, in this process's language and one
// theme. The window goes first, then the server; the theme, style and device are put back last.
class WalkedWindow
{
public:
    // Only the language and the tag are settled here. Everything that can fail is left to open(),
    // which can report it.
    explicit WalkedWindow(const QString &theme) : m_theme(theme)
    {
        // Without the variable the walk is in English, unlike everyCaptionTranslated(), which then
        // runs both languages.
        const bool chinese = qEnvironmentVariable("LUMETRA_WALK_LANGUAGE") == QLatin1String("Chinese");
        Utils::StyleHelper::setCurrentLanguage(chinese ? chineseLanguage() : QStringLiteral("English"));
        m_tag = (chinese ? QStringLiteral("zh-") : QStringLiteral("en-")) + theme.toLower();
    }

    // Shown, exposed and connected; false with the reason in failure() otherwise.
    bool open()
    {
        QString *failure = &m_failure;
        // Failures are returned rather than checked with QVERIFY, whose bare return does not
        // compile in a function with a result. The caller does QVERIFY2(walk.open(),
        // qPrintable(walk.failure())).
        if (!m_server.start()) {
            *failure = m_server.errorString();
            return false;
        }
        // Comes before the theme is written, because the path of the settings file depends on the
        // current device. The temporary settings object writes to disk when it is destroyed at the
        // end of its statement, so the window built below finds the theme.
        if (!InstanceContext::switchDevice(QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38"), failure))
            return false;
        // The device's own settings file, the one the window reads.
        QSettings(applicationSettingsFilePath(), QSettings::IniFormat)
            .setValue(QStringLiteral("Theme"), m_theme);
        std::unique_ptr<ExternalProcessManager> manager =
            std::make_unique<FixtureServerManager>(m_server.port());
        m_window = std::make_unique<MainWindow>(manager, true);
        // A fixed size, so that places, cut texts and pictures are the same from run to run.
        m_window->resize(1280, 850);
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window.get())) {
            *failure = QStringLiteral("window not exposed");
            return false;
        }
        MainWindow *window = m_window.get();
        // Connecting to the simulated server goes through the event loop, which this wait keeps
        // running for up to a minute.
        if (!QTest::qWaitFor([window] { return window->configurator()->isConnected(); }, 60000)) {
            *failure = QStringLiteral("not connected");
            return false;
        }
        return true;
    }

    QString failure() const { return m_failure; }
    // Valid only after open() has created the window; before that there is nothing to refer to.
    MainWindow &window() { return *m_window; }
    QString tag() const { return m_tag; } // "en-dark", "zh-light", ...

private:
    // Members are destroyed in the reverse of their order, so this one, standing first, acts last,
    // after the window and the server are gone. Moved below them, it would change theme and device
    // under a running window.
    struct Restore
    {
        ~Restore()
        {
            // Has to come before the device is switched away, since the path names the settings
            // file of the current device. It runs after a failed open() too.
            QSettings(applicationSettingsFilePath(), QSettings::IniFormat).remove(QStringLiteral("Theme"));
            Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Dark);
            qApp->setStyleSheet(QString());
            InstanceContext::switchDevice(QString(), QString());
        }
    } m_restore;
    QString m_theme;
    QString m_tag;
    QString m_failure;
    TessoradFixture m_server;
    // Last of the members and so the first to be destroyed: the window is gone before its server
    // stops.
    std::unique_ptr<MainWindow> m_window;
};

// Worked out while the program starts, before the application object exists.
const QString PictureFolder = TestPaths::grabFolder(QStringLiteral("windowgaps"));

} // namespace

// The two themes. The data functions of the three tests that follow call this one, so the column
// has to keep the name "theme" they fetch.
void LanguageWalkTest::windowPictures_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("Light") << QStringLiteral("Light");
    QTest::newRow("Dark") << QStringLiteral("Dark");
}

// The window as a user sees it, in this process's language and each theme: markers on a Smith
// chart, then Preference and About open. Their labels, the title bar's icon buttons and the
// dialogs' close button must stand out from their ground.
void LanguageWalkTest::windowPictures()
{
    QFETCH(QString, theme);
    // A local object, so a check that fails and returns early still closes the window and puts the
    // theme and device back.
    WalkedWindow walk(theme);
    QVERIFY2(walk.open(), qPrintable(walk.failure()));
    MainWindow &window = walk.window();
    const QString tag = walk.tag();
    // Makes sure that the theme written to the settings file really arrived. Otherwise both rows
    // could measure the same colours and pass.
    QCOMPARE(Controls::ThemeManager::instance()->isLightTheme(), theme == QLatin1String("Light"));

    // Plot A's trace on a Smith chart with two markers.
    RectPlotContext *plot = window.plotContextManager()->context(0);
    TraceManager *traces = plot->traceManager;
    const int trace =
        traces->activeTraceId() > 0 ? traces->activeTraceId() : traces->liveTraceIds().value(0, 1);
    QTRY_VERIFY_WITH_TIMEOUT(traces->traceData(trace) && traces->traceData(trace)->x.size() > 10, 60000);
    QVERIFY(traces->setTraceDisplayFormat(trace, TraceManager::FormatSmithImpedanceRj));
    QVERIFY(plot->markerManager->setActive(trace, 1, true));
    QVERIFY(plot->markerManager->setActive(trace, 2, true));
    // Places the second marker a quarter of the way along the trace: with 201 points, at index 50.
    plot->markerManager->setMarkerPosByDataIndex(trace, 2, traces->traceData(trace)->x.size() / 4);
    // The legend is looked up anew on each try, since it may be created only after the markers
    // have data.
    QTRY_VERIFY_WITH_TIMEOUT(plot->display->findChild<MarkerLegend *>() &&
                                 plot->display->findChild<MarkerLegend *>()->isVisible(),
                             20000);
    QTest::qWait(300);
    // Saving a picture does not create its folder and fails without a message, so the folder is
    // made first. The pictures are there for people to look at; no check depends on them.
    QDir().mkpath(PictureFolder);
    window.grab().save(PictureFolder + QStringLiteral("/window-") + tag + QStringLiteral(".png"));

    // The title bar's icon buttons show their icons.
    for (const char *name : {"screenShotBtn", "btnHide"}) {
        auto *button = window.findChild<QPushButton *>(QLatin1String(name));
        QVERIFY(button);
        // Cut out of the window's picture, so the icon is measured on the ground it is really
        // drawn on.
        const QImage seen =
            window.grab().toImage().copy(QRect(button->mapTo(&window, QPoint()), button->size()));
        // On the scale from 0 to 255 of inkContrast(). A button whose icon is missing shows a
        // single shade and comes out near 0.
        QVERIFY2(inkContrast(seen) > 120, name);
    }

    // Preference and About read in both themes; their ground follows the theme.
    QMenu *system = window.titleBar()->systemMenu();
    for (const char *name : {"preferenceAction", "aboutAction"}) {
        system->findChild<QAction *>(QLatin1String(name))->trigger();
        QWidget *dialog = QLatin1String(name) == QLatin1String("aboutAction")
                              ? static_cast<QWidget *>(window.aboutDialog())
                              : window.preferenceDialog();
        QTRY_VERIFY(dialog->isVisible());
        QTest::qWait(100);
        const QImage picture = dialog->grab().toImage();
        // The file name takes the first five letters of the action's name, which gives
        // "prefe-en-dark.png" and "about-en-dark.png".
        picture.save(PictureFolder + QLatin1Char('/') + QLatin1String(name).left(5) + QLatin1Char('-') + tag +
                     QStringLiteral(".png"));
        window.grab().save(PictureFolder + QStringLiteral("/window-") + QLatin1String(name).left(5) +
                           QLatin1Char('-') + tag + QStringLiteral(".png"));
        // In the dark theme the most common shade has to be dark. This catches a dialog that kept
        // a light ground, which would still pass the ink check with dark text.
        if (theme == QLatin1String("Dark"))
            QVERIFY2(groundLuma(picture) < 90, name);
        for (QLabel *label : dialog->findChildren<QLabel *>()) {
            // White on light grey measured about 25; readable ink, coloured values included, 80 and more.
            if (!label->isVisible() || label->text().trimmed().size() < 2 || label->width() < 20)
                continue;
            const QImage seen = picture.copy(QRect(label->mapTo(dialog, QPoint()), label->size()));
            QVERIFY2(inkContrast(seen) > 80, qPrintable(label->text()));
        }
        // A dialog without this button, or with it hidden, is let through; only a visible one has
        // to stand out.
        auto *close = dialog->findChild<QPushButton *>(QStringLiteral("draggableDialogCloseButton"));
        if (close && close->isVisible())
            QVERIFY2(inkContrast(picture.copy(QRect(close->mapTo(dialog, QPoint()), close->size()))) > 120,
                     name);
        // Hidden before the next one opens, so each picture of the window is taken without the
        // other dialog.
        dialog->hide();
    }
}

namespace {

// The text a widget shows in its own words, or nothing for widgets this check does not read.
QString shownText(QWidget *widget)
{
    // A label that shows a picture has no text to read. Its picture is looked at by faintMarks()
    // if it is small enough.
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->pixmap() && !label->pixmap()->isNull() ? QString() : plain(label->text());
    // A button that contains a label draws its caption through it. The label is visited as a
    // widget of its own, so reading the button too would count the text twice.
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return widget->findChild<QLabel *>() ? QString() : plain(button->text());
    return QString();
}

// Large text (18 pt, or 14 pt bold) reads at 3 : 1; body text needs 4.5 : 1.
bool isLargeText(const QFont &font)
{
    // Converts pixels to points at 96 dots per inch: 24 px are 18 pt and so large. In bold, 19 px
    // are 14.25 pt and large, while 18 px are 13.5 pt and not.
    const double points = QFontInfo(font).pixelSize() * 72.0 / 96.0;
    return points >= 18.0 || (points >= 14.0 && font.weight() >= QFont::Bold);
}

double neededContrast(const QFont &font)
{
    return isLargeText(font) ? 3.0 : 4.5;
}

// Every visible, enabled text of every open window whose ink stands less than its bar (4.5 : 1,
// 3 : 1 for large text) from its ground, read from the window's own picture. Disabled controls
// must look disabled and are not read.
QStringList unreadableTexts(const QString &surface, const QString &grabName)
{
    QStringList faults;
    int windowIndex = 0;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        // Menus are left out here and in the other picture checks; menuMarksStandOut() measures
        // one of its own.
        if (!top->isVisible() || qobject_cast<QMenu *>(top) || top->size().isEmpty())
            continue;
        // One picture per window, from which every text is cut, so all of them are judged in the
        // same state.
        const QImage picture = top->grab().toImage();
        picture.save(grabName + QStringLiteral("-%1.png").arg(windowIndex++));
        for (QWidget *widget : top->findChildren<QWidget *>()) {
            // findChildren() also goes into dialogs that are children of this window. Their
            // widgets belong to another picture and are read when the loop comes to that dialog.
            if (widget->window() != top || !widget->isVisible() || !widget->isEnabled())
                continue;
            const QString text = shownText(widget);
            if (text.isEmpty())
                continue;
            // The part of the widget that is not clipped or covered, in the widget's own
            // coordinates. Of a 20 px high label at least 12 px must show for it to be read; with
            // 11 it is skipped.
            QRect seen = widget->visibleRegion().boundingRect();
            // A text scrolled mostly out of view is a matter of scrolling, not of colour.
            if (seen.height() * 10 < widget->height() * 6)
                continue;
            // A text under a popup or panel drawn above it is not what the user reads there.
            QWidget *above = top->childAt(widget->mapTo(top, widget->rect().center()));
            // The widget at the centre may be the text's own child or one of its containers, and
            // neither covers it. Any other widget there is drawn over the text.
            if (above && above != widget && !widget->isAncestorOf(above) && !above->isAncestorOf(widget))
                continue;
            // From here on in window coordinates, which are those of the picture.
            seen.translate(widget->mapTo(top, QPoint()));
            // A button's frame is no ink: only its face is read.
            if (qobject_cast<QAbstractButton *>(widget))
                seen.adjust(1, 1, -1, -1);
            // After the frame is cut off, too small a piece is left to tell ink from ground.
            if (seen.width() < 6 || seen.height() < 6)
                continue;
            // A one- or two-character text ("." on the keypad) has only a few pixels of full ink.
            const Contrast::Reading reading = Contrast::read(picture.copy(seen), text.size() <= 2 ? 1 : 3);
            const double needed = neededContrast(widget->font());
            // The message names the place, the text, both colours, the measured ratio and the bar,
            // so a fault can be traced to its style without running the walk again.
            if (reading.ratio < needed)
                faults << QStringLiteral("%1: \"%2\" (%3#%4) %5 on %6, %7 : 1 of %8")
                              .arg(surface, text, QLatin1String(widget->metaObject()->className()),
                                   widget->objectName(), reading.ink.name(), reading.ground.name())
                              .arg(reading.ratio, 0, 'f', 2)
                              .arg(needed, 0, 'f', 1);
        }
    }
    return faults;
}

// The tooltip window on show, if any.
QWidget *shownToolTip()
{
    // QTipLabel is internal to Qt and has no public header, so it can be recognised by its class
    // name only.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->inherits("QTipLabel") && top->isVisible())
            return top;
    return nullptr;
}

// Every tooltip a visible widget of an open window has, each shown once as a user would see it
// (fresh, in the style of its widget): its text must read 4.5 : 1 on its ground (3 : 1 large).
QStringList unreadableToolTips(const QString &surface, const QString &grabName, QSet<QString> *shown)
{
    QStringList faults;
    // The owners are gathered before any tooltip is shown, since each one is a top-level window
    // itself and would change the list being walked.
    QList<QWidget *> owners;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || qobject_cast<QMenu *>(top) || top->inherits("QTipLabel") ||
            top->size().isEmpty())
            continue;
        owners << top;
        for (QWidget *widget : top->findChildren<QWidget *>())
            if (widget->window() == top)
                owners << widget;
    }
    int index = 0;
    for (QWidget *widget : qAsConst(owners)) {
        const QString tip = widget->toolTip();
        if (tip.isEmpty() || !widget->isVisible() || widget->visibleRegion().isEmpty())
            continue;
        // Address and text together: the same tooltip on the same widget is tested once over the
        // whole walk, a changed text again. everyPageReadable() builds the same key to look up the
        // status strip, so the two forms have to stay alike.
        const QString key = QStringLiteral("%1 %2").arg(quintptr(widget)).arg(tip);
        if (shown->contains(key))
            continue;
        shown->insert(key);
        // Any tooltip still on show is hidden first, so that the label found after showText()
        // belongs to this widget and not to the last one.
        if (QWidget *old = shownToolTip())
            old->hide();
        QToolTip::showText(widget->mapToGlobal(widget->rect().center()), tip, widget);
        QWidget *label = shownToolTip();
        // A tooltip that is set but does not come up is a fault of its own, since there is nothing
        // to measure and the user would not see it either.
        if (!label) {
            faults << QStringLiteral("%1: the tooltip \"%2\" of %3#%4 does not show")
                          .arg(surface, plain(tip), QLatin1String(widget->metaObject()->className()),
                               widget->objectName());
            continue;
        }
        const QImage picture = label->grab().toImage();
        // One pixel is cut off all round, so the border of the tooltip does not count as ink or
        // ground.
        const Contrast::Reading reading = Contrast::read(picture.copy(label->rect().adjusted(1, 1, -1, -1)));
        const double needed = neededContrast(label->font());
        if (reading.ratio < needed) {
            // Saved only for a tooltip that fails, and numbered by failures, unlike the window
            // pictures, which are always kept.
            picture.save(grabName + QStringLiteral("-tip%1.png").arg(index++));
            faults << QStringLiteral("%1: the tooltip \"%2\" of %3#%4 %5 on %6, %7 : 1 of %8")
                          .arg(surface, plain(tip), QLatin1String(widget->metaObject()->className()),
                               widget->objectName(), reading.ink.name(), reading.ground.name())
                          .arg(reading.ratio, 0, 'f', 2)
                          .arg(needed, 0, 'f', 1);
        }
        label->hide();
    }
    QToolTip::hideText();
    return faults;
}

// Every small picture a label shows as a mark (the selected marker's "\u25b8") stands 3 : 1 from
// the ground around it, as any graphic a user must see.
QStringList faintMarks(const QString &surface)
{
    QStringList faults;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || qobject_cast<QMenu *>(top) || top->size().isEmpty())
            continue;
        // Taken when the first mark is found, so a window without marks costs no picture.
        QImage picture;
        for (QLabel *label : top->findChildren<QLabel *>()) {
            // A label counts as a mark when it has a pixmap and is at most 24 px in both
            // directions; larger pictures are illustrations and have no ratio to keep.
            if (label->window() != top || !label->isVisible() || label->visibleRegion().isEmpty() ||
                label->pixmap(Qt::ReturnByValue).isNull() || label->height() > 24 || label->width() > 24)
                continue;
            if (picture.isNull())
                picture = top->grab().toImage();
            // Its own place only: the text beside it is no mark.
            const QRect seen = QRect(label->mapTo(top, QPoint()), label->size()).intersected(top->rect());
            const Contrast::Reading reading = Contrast::read(picture.copy(seen), 2);
            // 3 : 1 is the bar for graphics whatever their size; the higher one for body text does
            // not apply.
            if (reading.ratio < 3.0)
                faults << QStringLiteral("%1: the mark %2#%3 %4 on %5, %6 : 1")
                              .arg(surface, QLatin1String(label->metaObject()->className()),
                                   label->objectName(), reading.ink.name(), reading.ground.name())
                              .arg(reading.ratio, 0, 'f', 2);
        }
    }
    return faults;
}

// The value axis labels of every rectangular plot, read together from the window's picture: each
// label's place beside its tick, side by side in one picture. Their ink stands 4.5 : 1 from the plot.
QStringList faintAxisLabels(const QString &surface, MainWindow &window)
{
    // The plot paints its axis labels itself, so there is no widget to ask for their place. It is
    // worked out from the axis geometry instead, and the pixels are then taken from the window's
    // picture.
    QStringList faults;
    const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int i = 0; i < PlotContextManager::PlotCount; ++i) {
        RectangularDisplay *display = window.plotContextManager()->context(i)->display;
        if (!display || !display->isVisible() || !display->axisRect())
            continue;
        for (QCPAxis *axis : display->axisRect()->axes(QCPAxis::atLeft)) {
            if (!axis->visible() || !axis->tickLabels() || axis->tickVector().isEmpty())
                continue;
            const QFontMetrics metrics(axis->tickLabelFont());
            const QRect inner = axis->axisRect()->rect();
            // Labels end to the left of the axis, beyond its offset, the outward ticks and the
            // padding; 2 px are added as a margin. With the plot area starting at 60, a padding of
            // 5 and the rest 0, the right end is 57.
            const int right =
                inner.left() - axis->offset() - axis->tickLengthOut() - axis->tickLabelPadding() + 2;
            QList<QRect> places;
            int width = 0;
            int height = 0;
            const QVector<double> ticks = axis->tickVector();
            const QVector<QString> texts = axis->tickVectorLabels();
            // Bounded by both lists, as nothing here guarantees that there are as many texts as
            // ticks.
            for (int t = 0; t < ticks.size() && t < texts.size(); ++t) {
                const int y = qRound(axis->coordToPixel(ticks.at(t)));
                // The list of ticks can reach beyond the visible range. Such ticks have no label
                // on the picture, and reading there would measure something else.
                if (y < inner.top() - 2 || y > inner.bottom() + 2 || texts.at(t).isEmpty())
                    continue;
                // The width of the text and 2 px on each side: a text 30 px wide gets a place of
                // 34.
                const int w = metrics.horizontalAdvance(texts.at(t)) + 4;
                QRect place(right - w, y - metrics.height() / 2, w, metrics.height());
                // Moved from the plot's coordinates to the window's, then clipped to the window,
                // since copying from outside a picture yields pixels nobody drew.
                place =
                    QRect(display->mapTo(&window, place.topLeft()), place.size()).intersected(window.rect());
                // A label under a panel drawn above the plot is not what the user reads there.
                QWidget *above = window.childAt(place.center());
                if (above != display && !display->isAncestorOf(above))
                    continue;
                if (place.width() < 4 || place.height() < 4)
                    continue;
                places << place;
                // The places will stand in one row, so the widths add up and the tallest sets the
                // height.
                width += place.width();
                height = std::max(height, place.height());
            }
            if (places.isEmpty())
                continue;
            QImage labels(width, height, QImage::Format_RGB32);
            QPainter painter(&labels);
            // A new image holds undefined pixels. A place lower than the tallest leaves a gap
            // below it, which has to look like ground rather than ink.
            painter.fillRect(labels.rect(), picture.pixel(places.first().topLeft()));
            int x = 0;
            for (const QRect &place : qAsConst(places)) {
                painter.drawImage(x, 0, picture.copy(place));
                x += place.width();
            }
            // The painter has to finish before the picture it draws on is read.
            painter.end();
            // One reading for the whole row: a single short label has few pixels of full ink,
            // while all of them together give a firm one.
            const Contrast::Reading reading = Contrast::read(labels);
            const double needed = neededContrast(axis->tickLabelFont());
            if (reading.ratio < needed)
                faults << QStringLiteral("%1: plot %2's value labels %3 on %4, %5 : 1 of %6")
                              .arg(surface)
                              .arg(i + 1)
                              .arg(reading.ink.name(), reading.ground.name())
                              .arg(reading.ratio, 0, 'f', 2)
                              .arg(needed, 0, 'f', 1);
        }
    }
    return faults;
}

// Every visible check box's square and radio button's ring, enabled or not, whose border stands less
// than 3 : 1 from the ground beside it, read from its window's picture.
QStringList faintIndicators(const QString &surface)
{
    QStringList faults;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || qobject_cast<QMenu *>(top) || top->size().isEmpty())
            continue;
        QImage picture;
        for (QAbstractButton *button : top->findChildren<QAbstractButton *>()) {
            // Only check boxes and radio buttons have an indicator; every other button is skipped
            // in the condition below.
            const bool box = qobject_cast<QCheckBox *>(button) != nullptr;
            if ((!box && !qobject_cast<QRadioButton *>(button)) || button->window() != top ||
                !button->isVisible() || button->visibleRegion().isEmpty())
                continue;
            // The style is asked where it draws the indicator, with the state of this very button,
            // so the place stays right under any theme or style sheet.
            QStyleOptionButton option;
            option.initFrom(button);
            const QRect rect =
                button->style()
                    ->subElementRect(box ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator,
                                     &option, button)
                    .translated(button->mapTo(top, QPoint()));
            QWidget *above = top->childAt(rect.center());
            // The ground is sampled 3 px to the left of the indicator. With less room than that
            // the sample would lie outside the picture, so the button is skipped, as is one with
            // another widget drawn over it.
            if (rect.left() < 3 ||
                (above && above != button && !button->isAncestorOf(above) && !above->isAncestorOf(button)))
                continue;
            if (picture.isNull())
                picture = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // All three samples lie at half height: the ground 3 px outside, the outermost column
            // of the indicator and the column next to it.
            const QColor ground = picture.pixelColor(rect.left() - 3, rect.center().y());
            QColor border = picture.pixelColor(rect.left(), rect.center().y());
            const QColor inner = picture.pixelColor(rect.left() + 1, rect.center().y());
            // The border may be drawn softened or one pixel further in, so the stronger of the two
            // columns is taken as the border.
            if (Contrast::ratio(inner, ground) > Contrast::ratio(border, ground))
                border = inner;
            const double ratio = Contrast::ratio(border, ground);
            if (ratio < 3.0)
                faults << QStringLiteral("%1: the mark of \"%2\" (%3%4) %5 on %6, %7 : 1")
                              .arg(surface, plain(button->text()),
                                   QLatin1String(button->metaObject()->className()),
                                   button->isEnabled() ? QString() : QStringLiteral(", disabled"),
                                   border.name(), ground.name())
                              .arg(ratio, 0, 'f', 2);
        }
    }
    return faults;
}

// Every visible text that does not fit its widget: a label's line wider than its contents, a
// wrapped label taller than its place, a button's caption wider than its face. The reader sees it cut.
QStringList cutTexts(const QString &surface)
{
    QStringList faults;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || qobject_cast<QMenu *>(top) || top->size().isEmpty())
            continue;
        for (QWidget *widget : top->findChildren<QWidget *>()) {
            if (widget->window() != top || !widget->isVisible() || widget->visibleRegion().isEmpty())
                continue;
            const QString text = shownText(widget);
            if (text.isEmpty())
                continue;
            QString raw;
            int room = 0;
            if (auto *label = qobject_cast<QLabel *>(widget)) {
                // Plain font metrics do not describe formatted text, so rich text is left out
                // rather than measured wrongly.
                if (Qt::mightBeRichText(label->text()) || label->textFormat() == Qt::RichText)
                    continue;
                if (label->wordWrap()) {
                    // A wrapped text grows downwards, so its height is compared, with 2 px of
                    // tolerance: needing 34 px is accepted in 32 but not in 31.
                    if (label->heightForWidth(label->width()) > label->height() + 2)
                        faults << QStringLiteral("%1: \"%2\" (%3#%4) needs %5 px of height, has %6")
                                      .arg(surface, text, QLatin1String(widget->metaObject()->className()),
                                           widget->objectName())
                                      .arg(label->heightForWidth(label->width()))
                                      .arg(label->height());
                    continue;
                }
                raw = label->text();
                // What is left for the text once the frame and the margin on both sides are taken
                // off.
                room = label->contentsRect().width() - 2 * label->margin();
            } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
                // Their text stands beside an indicator, so the width of the button is not the
                // room the text has.
                if (qobject_cast<QCheckBox *>(button) || qobject_cast<QRadioButton *>(button))
                    continue;
                raw = button->text();
                room = button->width() - 2;
            } else {
                continue;
            }
            // The marks of shortcut letters take no room. The raw text is used because plain()
            // would also turn line breaks into spaces, and each line has to be measured by itself.
            raw.remove(QRegularExpression(QStringLiteral("&(?=\\S)")));
            int widest = 0;
            for (const QString &line : raw.split(QLatin1Char('\n')))
                widest = std::max(widest, widget->fontMetrics().horizontalAdvance(line));
            // One pixel of tolerance for rounding: in a room of 100 px a line of 101 px passes and
            // one of 102 px is reported.
            if (widest > room + 1)
                faults << QStringLiteral("%1: \"%2\" (%3#%4) %5 px wide in %6")
                              .arg(surface, text, QLatin1String(widget->metaObject()->className()),
                                   widget->objectName())
                              .arg(widest)
                              .arg(room);
        }
    }
    return faults;
}

// Every two visible texts side by side in one parent whose places overlap: one is drawn over the
// other.
QStringList overlappingTexts(const QString &surface)
{
    QStringList faults;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || qobject_cast<QMenu *>(top) || top->size().isEmpty())
            continue;
        for (QWidget *parent : top->findChildren<QWidget *>()) {
            if (parent->window() != top || !parent->isVisible())
                continue;
            QList<QWidget *> texts;
            // Only direct children of one parent are compared, since their geometry is in the same
            // coordinates. A label inside a button is no neighbour of that button and does not
            // count as overlapping it.
            for (QWidget *child : parent->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
                if (child->isVisible() && !child->isWindow() && !shownText(child).isEmpty())
                    texts << child;
            // The second index starts after the first, so each pair is tested once and no text
            // against itself.
            for (int i = 0; i < texts.size(); ++i)
                for (int j = i + 1; j < texts.size(); ++j) {
                    const QRect both = texts.at(i)->geometry().intersected(texts.at(j)->geometry());
                    // Up to 2 px in either direction is allowed, so texts whose boxes merely touch
                    // are not reported. An overlap of 40 x 2 px passes, one of 40 x 3 px does not.
                    if (both.width() > 2 && both.height() > 2)
                        faults << QStringLiteral("%1: \"%2\" (%3#%4) and \"%5\" (%6#%7) overlap by %8x%9 px")
                                      .arg(surface, shownText(texts.at(i)),
                                           QLatin1String(texts.at(i)->metaObject()->className()),
                                           texts.at(i)->objectName(), shownText(texts.at(j)),
                                           QLatin1String(texts.at(j)->metaObject()->className()),
                                           texts.at(j)->objectName())
                                      .arg(both.width())
                                      .arg(both.height());
                }
        }
    }
    return faults;
}

// The face of a button as drawn in its window's picture: the colour most of it has inside its frame.
QColor buttonFace(const QImage &picture, QWidget *top, QAbstractButton *button)
{
    // Three pixels are cut off on each side so the frame does not count. unmarkedToggles() only
    // passes buttons wider and higher than 8 px, which leaves at least 3 x 3 px to read.
    const QRect face = QRect(button->mapTo(top, QPoint()), button->size()).adjusted(3, 3, -3, -3);
    return Contrast::read(picture.copy(face)).ground;
}

// Every checked button with a face (push, tool and the library's label buttons; a switch shows its
// state by its knob) that cannot be told from any unchecked one of its kind beside it: the user
// cannot see which tool or setting is on.
QStringList unmarkedToggles(const QString &surface)
{
    QStringList faults;
    // Holds for both buttons of a comparison: drawn with a face, in this window, visible, enabled
    // and large enough to sample. Disabled ones are left out because their colours are dimmed on
    // purpose.
    const auto shown = [](QAbstractButton *b, QWidget *top) {
        const bool faced = qobject_cast<QPushButton *>(b) || qobject_cast<QToolButton *>(b) ||
                           qobject_cast<AbstractButton *>(b);
        return faced && b->window() == top && b->isVisible() && b->isEnabled() &&
               !b->visibleRegion().isEmpty() && b->width() > 8 && b->height() > 8;
    };
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || qobject_cast<QMenu *>(top) || top->size().isEmpty())
            continue;
        QImage picture;
        for (QAbstractButton *on : top->findChildren<QAbstractButton *>()) {
            if (!shown(on, top) || !on->isCheckable() || !on->isChecked() || !on->parentWidget())
                continue;
            // Stays null when the button has no unchecked neighbour of its class. There is then
            // nothing to compare it with, and no fault is reported.
            QAbstractButton *off = nullptr;
            double ratio = 0.0;
            QColor checked, unchecked;
            for (QAbstractButton *other :
                 on->parentWidget()->findChildren<QAbstractButton *>(QString(), Qt::FindDirectChildrenOnly)) {
                // The class has to be exactly the same, since buttons of different classes may
                // look different for reasons other than their state.
                if (other == on || other->metaObject() != on->metaObject() || !shown(other, top) ||
                    other->isChecked())
                    continue;
                if (picture.isNull())
                    picture = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
                const QColor face = buttonFace(picture, top, on);
                const QColor otherFace = buttonFace(picture, top, other);
                // Keeps the neighbour that differs most. A fault therefore means that not even
                // this one can be told from the checked button.
                if (Contrast::ratio(face, otherFace) > ratio) {
                    ratio = Contrast::ratio(face, otherFace);
                    off = other;
                    checked = face;
                    unchecked = otherFace;
                }
            }
            if (off && ratio < 1.25)
                faults << QStringLiteral("%1: checked \"%2\" (%3#%4) %5 beside unchecked \"%6\" %7, %8 : 1")
                              .arg(surface, plain(on->text()), QLatin1String(on->metaObject()->className()),
                                   on->objectName(), checked.name(), plain(off->text()), unchecked.name())
                              .arg(ratio, 0, 'f', 2);
        }
    }
    return faults;
}

// Every popup and dialog open beside the window must lie inside it and leave its title bar
// (the menus) free.
QStringList misplacedPopups(const QString &surface, MainWindow &window)
{
    QStringList faults;
    // The frame of a top-level window is in screen coordinates, so the title bar is mapped to the
    // screen as well before anything is compared.
    const QRect inside = window.frameGeometry();
    QWidget *bar = window.titleBar();
    const QRect menus(bar->mapToGlobal(QPoint()), bar->size());
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top == &window || !top->isVisible() || qobject_cast<QMenu *>(top) || top->size().isEmpty())
            continue;
        const QRect where = top->frameGeometry();
        // Two separate demands: a popup partly outside the window fails, and so does one inside
        // that covers any part of the title bar.
        if (!inside.contains(where) || where.intersects(menus))
            faults << QStringLiteral(
                          "%1: %2#%3 at %4,%5 %6x%7; the window %8,%9 %10x%11, its title bar %12 high")
                          .arg(surface, QLatin1String(top->metaObject()->className()), top->objectName())
                          .arg(where.x())
                          .arg(where.y())
                          .arg(where.width())
                          .arg(where.height())
                          .arg(inside.x())
                          .arg(inside.y())
                          .arg(inside.width())
                          .arg(inside.height())
                          .arg(menus.bottom() + 1 - inside.y());
    }
    return faults;
}

// A panel drawn over the plots shows where it ends: along its left and bottom sides, where the
// plots lie beyond it, its outermost line (its border, or its ground where it has none) stands
// 1.25 : 1 at least from the plot ground just outside. Just inside, its ground is whole: nothing
// of the plots shows through.
QStringList unseenEdges(const QString &surface, QWidget *top, QWidget *panel,
                        const QString &grabName = QString())
{
    QStringList faults;
    // The window's picture holds its own widgets only. A panel that is a child is already in it; a
    // dialog or popup has to be painted in at its place below, or the strips would show the plots
    // beneath it.
    QImage picture = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // A dialog or popup of its own lies over the window: its picture goes where it lies.
    const QRect r = panel->isWindow() ? QRect(top->mapFromGlobal(panel->mapToGlobal(QPoint())), panel->size())
                                      : QRect(panel->mapTo(top, QPoint()), panel->size());
    if (panel->isWindow()) {
        QPainter painter(&picture);
        painter.drawImage(r.topLeft(), panel->grab().toImage());
    }
    if (!grabName.isEmpty())
        picture.save(grabName + QStringLiteral("-over.png"));
    // Three strips per side, with 8 px left off at each end to keep clear of the corners. For a
    // left edge at x = 100 the outside strip covers 96 to 98, the edge is 100 and the inside strip
    // covers 102 to 104; the columns between are skipped because a border may blend into them.
    const struct
    {
        const char *side;
        QRect edge;
        QRect beyond;
        QRect inside;
    } sides[] = {
        {"left", QRect(r.left(), r.top() + 8, 1, r.height() - 16),
         QRect(r.left() - 4, r.top() + 8, 3, r.height() - 16),
         QRect(r.left() + 2, r.top() + 8, 3, r.height() - 16)},
        {"bottom", QRect(r.left() + 8, r.bottom(), r.width() - 16, 1),
         QRect(r.left() + 8, r.bottom() + 2, r.width() - 16, 3),
         QRect(r.left() + 8, r.bottom() - 4, r.width() - 16, 3)},
    };
    for (const auto &side : sides) {
        const QImage inside = picture.copy(side.inside);
        const QRgb ground = Contrast::read(inside, 1).ground.rgb();
        // Counts the pixels inside that differ from the most common colour there. On an opaque
        // panel these are few; with the plots showing through, their lines and texts add up.
        int other = 0;
        for (int y = 0; y < inside.height(); ++y)
            for (int x = 0; x < inside.width(); ++x)
                other += inside.pixel(x, y) != ground;
        // Allows 2 percent: of a strip of 3 x 200 = 600 pixels 12 may differ, and the 13th makes
        // it a fault.
        if (other * 50 > inside.width() * inside.height())
            faults << QStringLiteral("%1: inside the %2 edge of %3#%4, %5 of %6 pixels are not its ground %7")
                          .arg(surface, QLatin1String(side.side),
                               QLatin1String(panel->metaObject()->className()), panel->objectName())
                          .arg(other)
                          .arg(inside.width() * inside.height())
                          .arg(QColor(ground).name());
        // For strips this narrow the most common colour stands for the whole strip, so a single
        // grid line that crosses it does not decide the result.
        const QColor edge = Contrast::read(picture.copy(side.edge), 1).ground;
        const QColor beyond = Contrast::read(picture.copy(side.beyond), 1).ground;
        const double ratio = Contrast::ratio(edge, beyond);
        if (ratio < 1.25)
            faults << QStringLiteral("%1: the %2 edge of %3#%4 %5 on %6, %7 : 1")
                          .arg(surface, QLatin1String(side.side),
                               QLatin1String(panel->metaObject()->className()), panel->objectName(),
                               edge.name(), beyond.name())
                          .arg(ratio, 0, 'f', 2);
    }
    return faults;
}

void hideOtherWindows(QWidget *window)
{
    // Menus are spared, and so is the window itself. The events are processed at the end so that
    // the window has settled before the next picture of it is taken.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top != window && top->isVisible() && !qobject_cast<QMenu *>(top))
            top->hide();
    QCoreApplication::processEvents();
}

} // namespace

void LanguageWalkTest::everyPageReadable_data()
{
    windowPictures_data();
}

// Every page, popup and dialog a user can open, in this process's language and each theme:
// each visible text and every tooltip must stand out from its ground (4.5 : 1, large text 3 : 1)
// in the picture of its window, fit its place and leave its neighbours theirs; marks and the
// plots' value labels read too; what is checked on shows it; popups open inside the window, clear
// of its title bar, and show where they end.
void LanguageWalkTest::everyPageReadable()
{
    QFETCH(QString, theme);
    WalkedWindow walk(theme);
    QVERIFY2(walk.open(), qPrintable(walk.failure()));
    MainWindow &window = walk.window();
    const QString tag = walk.tag();

    // Continue shows that the acquisition runs continuously: its face stands apart from an
    // idle button's.
    TitleBar *bar = window.titleBar();
    // The two buttons are found by object name. The running state is read from a property that
    // follows the acquisition, so it is waited for.
    auto *resume = bar->findChild<QPushButton *>(QStringLiteral("btnContinue"));
    auto *single = bar->findChild<QPushButton *>(QStringLiteral("btnSingle"));
    QTRY_VERIFY_WITH_TIMEOUT(resume->property("continuousRunning").toBool(), 30000);
    QVERIFY(!single->isChecked());
    {
        const QImage title = window.grab().toImage();
        // Leaves out 3 px of frame on each side and takes the most common colour inside as the
        // face of the button.
        const auto face = [&title, &window](QWidget *button) {
            const QRect r(button->mapTo(&window, QPoint(3, 3)), button->size() - QSize(6, 6));
            return Contrast::read(title.copy(r)).ground;
        };
        const QColor running = face(resume);
        const QColor idle = face(single);
        QVERIFY2(Contrast::ratio(running, idle) > 1.25,
                 qPrintable(running.name() + QLatin1Char(' ') + idle.name()));
    }

    const QString folder = TestPaths::grabFolder(QStringLiteral("readable"));
    QDir().mkpath(folder);
    QStringList faults;
    QSet<QString> toolTipsShown;
    // One full set of checks for whatever is open now. The name of the surface goes into the
    // messages and the picture files, so it has to differ for each call or a later picture
    // replaces an earlier one.
    const auto look = [&](const QString &surface) {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        const QString grabName = folder + QLatin1Char('/') + tag + QLatin1Char('-') + surface;
        // The pictures are read before any tooltip comes up. The tooltip check hides its own
        // again, which matters for misplacedPopups(): a tooltip left open would count as a popup
        // there.
        faults << unreadableTexts(surface, grabName);
        faults << unreadableToolTips(surface, grabName, &toolTipsShown);
        faults << faintMarks(surface);
        faults << faintAxisLabels(surface, window);
        faults << faintIndicators(surface);
        faults << unmarkedToggles(surface);
        faults << cutTexts(surface);
        faults << overlappingTexts(surface);
        faults << misplacedPopups(surface, window);
    };

    MenuContainer *menu = window.menuContainer();
    for (int i = 0; i < menu->pages().size(); ++i) {
        // The pages are read in the order of the side menu and named from 1 with two digits, so
        // the first is "page01".
        QVERIFY(menu->showPage(i));
        look(QStringLiteral("page%1").arg(i + 1, 2, 10, QLatin1Char('0')));
    }
    // The status strip explains its short values in tooltips: the walk has shown them.
    for (const char *name : {"powerSummary", "calibrationStatus"}) {
        // Both labels have to be visible and have a tooltip; without one there would be nothing
        // for the walk to have shown.
        auto *strip = window.findChild<QLabel *>(QLatin1String(name));
        QVERIFY2(strip && strip->isVisible() && !strip->toolTip().isEmpty(), name);
        QVERIFY2(toolTipsShown.contains(QStringLiteral("%1 %2").arg(quintptr(strip)).arg(strip->toolTip())),
                 name);
    }
    // The Z38 page's two dialogs.
    QVERIFY(menu->showPage(8));
    // Confirms that the page at this position is the expected one before its buttons are searched.
    auto *z38 = qobject_cast<Z38TestPanel *>(menu->pages().at(8));
    QVERIFY(z38);
    for (const char *caption : {"Tolerance Settings", "Test Results"}) {
        // The buttons carry translated captions, so the key is translated the same way before
        // comparing. This finds the button in both languages.
        const QString text = QCoreApplication::translate("Z38TestPanel", caption);
        LabelButton *opener = nullptr;
        for (LabelButton *button : z38->findChildren<LabelButton *>())
            if (button->text() == text)
                opener = button;
        QVERIFY2(opener, caption);
        // A real click, so the dialog opens along the path a user takes. "Tolerance Settings" then
        // gives the surface name "z38-tolerance".
        QTest::mouseClick(opener, Qt::LeftButton);
        const QString surface =
            QStringLiteral("z38-") + QString::fromLatin1(caption).section(QLatin1Char(' '), 0, 0).toLower();
        look(surface);
        for (QWidget *top : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(top) && top->isVisible())
                faults << unseenEdges(surface, &window, top,
                                      folder + QLatin1Char('/') + tag + QLatin1Char('-') + surface);
        hideOtherWindows(&window);
    }
    // A keypad.
    QVERIFY(menu->showPage(0));
    QTest::mouseClick(window.findChild<LabelButton *>(QStringLiteral("m_stopFreqInput")), Qt::LeftButton);
    // The keypad opens for the stop frequency field. It has to be there before look(), which would
    // otherwise read the page alone and pass.
    QTRY_VERIFY(openKeypad());
    look(QStringLiteral("keypad"));
    openKeypad()->close();
    hideOtherWindows(&window);

    window.onQuickTriggered();
    QTRY_VERIFY(window.quickSettings() && window.quickSettings()->isVisible());
    look(QStringLiteral("quick"));
    // Called without a file name, so no extra picture is saved for the quick page; look() has
    // already stored the window's.
    faults << unseenEdges(QStringLiteral("quick"), &window, window.quickSettings());
    window.onQuickTriggered();
    hideOtherWindows(&window);

    Graph::TabletGraphSettingsManager *pages =
        window.plotContextManager()->context(0)->display->tabletGraphSettingsManager();
    // The three setting pages of the first plot. The names become surface names and file names.
    const QList<QPair<QString, QWidget *>> popups = {{QStringLiteral("graph"), pages->graphPage()},
                                                     {QStringLiteral("trace"), pages->tracePage()},
                                                     {QStringLiteral("marker"), pages->markerPage()}};
    for (const auto &popup : popups) {
        pages->showPage(popup.second);
        // The page has to be visible before it is measured, since the checks skip hidden widgets
        // and would find no fault in it.
        QTRY_VERIFY(popup.second->isVisible());
        look(popup.first);
        faults << unseenEdges(popup.first, &window, popup.second,
                              folder + QLatin1Char('/') + tag + QLatin1Char('-') + popup.first);
        popup.second->hide();
    }
    // The marker page of an active marker: its header reads the marker's stimulus in full.
    {
        RectPlotContext *plot = window.plotContextManager()->context(0);
        const int trace = plot->traceManager->activeTraceId();
        QTRY_VERIFY_WITH_TIMEOUT(plot->traceManager->traceData(trace) &&
                                     plot->traceManager->traceData(trace)->x.size() > 10,
                                 30000);
        QVERIFY(plot->markerManager->setActive(trace, 1, true));
        QVERIFY(plot->markerManager->setActive(trace, 2, true));
        // Moves the second marker to a quarter of the trace, so its header and legend row have a
        // stimulus from the real data to show.
        plot->markerManager->setMarkerPosByDataIndex(trace, 2,
                                                     plot->traceManager->traceData(trace)->x.size() / 4);
        // The legend marks the selected marker's row.
        QVERIFY(plot->markerManager->selectMarker(trace, 2));
        QTRY_VERIFY_WITH_TIMEOUT(plot->display->findChild<MarkerLegend *>() &&
                                     plot->display->findChild<MarkerLegend *>()->isVisible(),
                                 20000);
        // True when at least one legend row shows its mark. The labels are searched on each call,
        // as the legend may build its rows anew.
        const auto markShown = [plot] {
            for (QLabel *mark : plot->display->findChildren<QLabel *>(QStringLiteral("selectedStatusLabel")))
                if (mark->isVisible() && !mark->pixmap(Qt::ReturnByValue).isNull())
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(markShown(), 20000);
        pages->showPage(pages->markerPage());
        auto *header = pages->markerPage()->findChild<QLabel *>(QStringLiteral("markerValueLabel"));
        QVERIFY(header);
        // A unit in the header shows that the marker's stimulus has been filled in. Only then is
        // the width of the text worth checking, since an empty or short header fits anywhere.
        QTRY_VERIFY2(header->text().contains(QLatin1String("Hz")), qPrintable(header->text()));
        look(QStringLiteral("marker-active"));
        pages->markerPage()->hide();
        // Both markers go off again, so the plots behind the menus and dialogs that follow are as
        // they were before this block.
        plot->markerManager->setActive(trace, 2, false);
        plot->markerManager->setActive(trace, 1, false);
    }

    QMenu *system = window.titleBar()->systemMenu();
    // The menus with choices: their marks, checked and not, as the user sees them.
    for (const char *name :
         {"systemMenu", "languageMenu", "themeMenu", "startSettingsMenu", "DeviceConnectMenu"}) {
        QMenu *choices = window.findChild<QMenu *>(QLatin1String(name));
        QVERIFY2(choices, name);
        // popup() returns at once, where exec() would wait for a choice. These pictures are only
        // saved; the marks in a menu are measured by menuMarksStandOut().
        choices->popup(window.mapToGlobal(QPoint(200, 60)));
        QTRY_VERIFY(choices->isVisible());
        choices->grab().save(folder + QLatin1Char('/') + tag + QLatin1Char('-') + QLatin1String(name) +
                             QStringLiteral(".png"));
        choices->hide();
    }
    for (const char *name : {"preferenceAction", "aboutAction", "scpiAction", "updateAction"}) {
        system->findChild<QAction *>(QLatin1String(name))->trigger();
        // Cuts the six letters of "Action" off the name, so "preferenceAction" gives the surface
        // "preference".
        const QString surface = QLatin1String(name).left(QLatin1String(name).size() - 6);
        look(surface);
        for (QWidget *top : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(top) && top->isVisible())
                faults << unseenEdges(surface, &window, top,
                                      folder + QLatin1Char('/') + tag + QLatin1Char('-') + surface);
        // Clears away the dialog before the next action, so that each surface is judged with its
        // own dialog alone.
        hideOtherWindows(&window);
    }
    // The file dialog, over the middle of the window as a user would move it to choose a file.
    {
        Controls::OpenFileDlg::instance()->show(0, m_root.path(), QStringLiteral("vnaz"), {}, {}, false);
        QTRY_VERIFY(Controls::OpenFileDlg::instance()->isOpen());
        QFileDialog *files = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (qobject_cast<QFileDialog *>(top) && top->isVisible())
                files = qobject_cast<QFileDialog *>(top);
        QVERIFY(files);
        // Centres the dialog on the window: half its size is taken from the window's centre. Its
        // left and bottom sides then lie over the window, where unseenEdges() has something to
        // compare them with.
        files->move(window.geometry().center() - files->rect().center());
        look(QStringLiteral("file"));
        faults << unseenEdges(QStringLiteral("file"), &window, files,
                              folder + QLatin1Char('/') + tag + QStringLiteral("-file"));
        // Closes the dialog as if the user had cancelled, so no file is opened.
        files->reject();
        hideOtherWindows(&window);
    }
    for (QAction *action : window.titleBar()->languageActions())
        if (!action->isChecked()) {
            // As in the caption walk, one language other than the current one brings up the
            // question, and it is not answered with OK.
            action->trigger();
            break;
        }
    look(QStringLiteral("restart-question"));
    // Its two buttons are told apart: each one's border stands out from the dialog's ground, and
    // the ground shows between them.
    {
        Controls::MessageDialog *question = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<Controls::MessageDialog *>(widget))
                if (dialog->isVisible())
                    question = dialog;
        QVERIFY(question);
        auto *cancel = question->findChild<QPushButton *>(QStringLiteral("messageCancelButton"));
        auto *ok = question->findChild<QPushButton *>(QStringLiteral("messageOkButton"));
        QVERIFY(cancel && ok && cancel->isVisible() && ok->isVisible());
        const QImage picture = question->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect left(cancel->mapTo(question, QPoint()), cancel->size());
        const QRect right(ok->mapTo(question, QPoint()), ok->size());
        // Sampled 3 px to the left of the Cancel button at half height, where nothing but the
        // dialog itself is drawn.
        const QColor ground = picture.pixelColor(left.left() - 3, left.center().y());
        // The light theme is held to the full 3 : 1 for graphics, the dark one to 2 : 1.
        const double needed = theme == QLatin1String("Light") ? 3.0 : 2.0;
        // Tests the middle of all four sides of both buttons, eight points in all, so a border
        // missing on one side is found too.
        for (const QRect &r : {left, right})
            for (const QPoint &edge : {QPoint(r.left(), r.center().y()), QPoint(r.right(), r.center().y()),
                                       QPoint(r.center().x(), r.top()), QPoint(r.center().x(), r.bottom())}) {
                const QColor border = picture.pixelColor(edge);
                QVERIFY2(Contrast::ratio(border, ground) >= needed,
                         qPrintable(QStringLiteral("border %1 on %2 at %3,%4")
                                        .arg(border.name(), ground.name())
                                        .arg(edge.x())
                                        .arg(edge.y())));
            }
        // Also fixes the order: with Cancel on the right the difference would be negative and
        // fail. With Cancel ending at x = 99 and OK starting at 110 it is 11, and the point in the
        // middle, 104, has to show the ground's exact colour.
        QVERIFY2(right.left() - left.right() > 4, qPrintable(QString::number(right.left() - left.right())));
        QCOMPARE(picture.pixelColor((left.right() + right.left()) / 2, left.center().y()).name(),
                 ground.name());
    }
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<Controls::MessageDialog *>(widget))
            widget->close();
    Controls::MessageDialog::takeRecords();

    // Lists everything found on all surfaces before the one check that can fail, so a single run
    // shows the whole state of a theme.
    for (const QString &fault : qAsConst(faults))
        qWarning().noquote() << "unreadable" << fault;
    QVERIFY2(faults.isEmpty(),
             qPrintable(QStringLiteral("%1 faults a reader meets (listed above)").arg(faults.size())));
}

void LanguageWalkTest::menuMarksStandOut_data()
{
    windowPictures_data();
}

// A menu's check boxes (the device list's entries) stand 3 : 1 from the menu's ground, checked or
// not, enabled or not, and a disabled one is told apart from an enabled one.
void LanguageWalkTest::menuMarksStandOut()
{
    QFETCH(QString, theme);
    // The theme is set directly, without a window or a device, as a bare menu is all that is
    // measured.
    Controls::ThemeManager::instance()->setTheme(
        theme == QLatin1String("Light") ? Controls::ThemeManager::Light : Controls::ThemeManager::Dark);
    // Puts back the dark theme and clears the style sheet on every way out, a failed check
    // included, so the next row or test starts from the same state.
    auto restore = qScopeGuard([] {
        Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Dark);
        qApp->setStyleSheet(QString());
    });
    QMenu menu;
    QList<QAction *> entries;
    // Covers the four combinations: entry 0 is unchecked and enabled, 1 checked and enabled, 2
    // unchecked and disabled, 3 checked and disabled. The last check compares 0 with 2, which
    // differ in nothing but being enabled.
    for (int i = 0; i < 4; ++i) {
        QAction *action = menu.addAction(QStringLiteral("SIM000%1").arg(i));
        action->setCheckable(true);
        action->setChecked(i % 2 == 1);
        action->setEnabled(i < 2);
        entries << action;
    }
    menu.popup(QPoint(100, 100));
    QTRY_VERIFY(menu.isVisible());
    const QImage picture = menu.grab().toImage().convertToFormat(QImage::Format_RGB32);
    picture.save(TestPaths::grabFolder(QStringLiteral("readable")) + QStringLiteral("/menu-marks-") +
                 theme.toLower() + QStringLiteral(".png"));
    // The mark is what lies left of the entry's text; the ground is the item's first column.
    QColor strongest[4];
    for (int i = 0; i < entries.size(); ++i) {
        const QRect item = menu.actionGeometry(entries.at(i));
        // The first column of the item, just left of any mark, at half height.
        const QColor ground = picture.pixelColor(item.left() + 1, item.center().y());
        // An estimate of where the text begins: the width of the indicator and 12 px for the
        // spacing. For an item at 1 with a 16 px indicator the search ends before x = 29. Reaching
        // into the text would let its ink pass for the mark.
        const int textStart = item.left() + menu.style()->pixelMetric(QStyle::PM_IndicatorWidth) + 12;
        // 1.0 is the ratio of two equal colours. If no pixel differs from the ground it stays
        // there, and the check below fails for a mark that was not drawn.
        double best = 1.0;
        // Searches the whole area of the mark and keeps the pixel farthest from the ground, so the
        // shape and exact place of the mark do not matter.
        for (int x = item.left() + 2; x < textStart; ++x)
            for (int y = item.top() + 2; y < item.bottom() - 1; ++y) {
                const double r = Contrast::ratio(picture.pixelColor(x, y), ground);
                if (r > best) {
                    best = r;
                    strongest[i] = picture.pixelColor(x, y);
                }
            }
        QVERIFY2(best >= 3.0, qPrintable(QStringLiteral("%1 (%2, %3): %4 on %5, %6 : 1")
                                             .arg(entries.at(i)->text(),
                                                  entries.at(i)->isChecked() ? QStringLiteral("checked")
                                                                             : QStringLiteral("unchecked"),
                                                  entries.at(i)->isEnabled() ? QStringLiteral("enabled")
                                                                             : QStringLiteral("disabled"),
                                                  strongest[i].name(), ground.name())
                                             .arg(best, 0, 'f', 2)));
    }
    // Unchecked enabled against unchecked disabled.
    QVERIFY2(Contrast::ratio(strongest[0], strongest[2]) >= 1.2,
             qPrintable(strongest[0].name() + QLatin1Char(' ') + strongest[2].name()));
    menu.hide();
}

void LanguageWalkTest::slowSweepKeepsTheLastOneBehind_data()
{
    windowPictures_data();
}

// A slow sweep (IFBW 100 Hz) mid-way, in this process's language and each theme: every plot shows
// the sweep in progress left of its cursor and the last complete sweep right of it, never an empty
// stretch.
void LanguageWalkTest::slowSweepKeepsTheLastOneBehind()
{
    QFETCH(QString, theme);
    WalkedWindow walk(theme);
    QVERIFY2(walk.open(), qPrintable(walk.failure()));
    MainWindow &window = walk.window();

    SlowSweep::start(window);
    PlotContextManager *plots = window.plotContextManager();
    // Each plot has to hold one complete sweep first, as that is what must remain visible to the
    // right of the cursor later on.
    for (int i = 0; i < PlotContextManager::PlotCount; ++i)
        QTRY_VERIFY_WITH_TIMEOUT(SlowSweep::swept(plots->context(i)), 60000);
    // Waits on the first plot only; the other plots are then judged at whatever point their sweep
    // has reached.
    QVERIFY(SlowSweep::reachMidway(plots->context(0)));
    // Redraws at once instead of queueing, so the picture below shows the data of this moment and
    // not an older drawing.
    for (int i = 0; i < PlotContextManager::PlotCount; ++i)
        plots->context(i)->display->replot(QCustomPlot::rpImmediateRefresh);
    // One picture serves all the plots, so they are judged at the same instant while the sweep
    // goes on.
    const QImage image = window.grab().toImage();
    image.save(TestPaths::grabFolder(QStringLiteral("slowsweep")) + QLatin1Char('/') + walk.tag() +
               QStringLiteral("-midway.png"));
    for (int i = 0; i < PlotContextManager::PlotCount; ++i) {
        // Returns a description of the empty stretch, or an empty string when the curve is whole
        // on both sides of the cursor.
        const QString gap = SlowSweep::gapAroundCursor(image, &window, plots->context(i));
        QVERIFY2(gap.isEmpty(), qPrintable(QStringLiteral("plot %1, %2").arg(i).arg(gap)));
    }
}

// Real windows are shown here, so this test needs the full widget application, unlike the table
// tests.
QTEST_MAIN(LanguageWalkTest)
#include "tst_languagewalk.moc"
