// Shows one of each presentation widget. With --grab <folder> it saves a picture of the window
// in each theme and quits, which works on the offscreen platform too.
#include "presentation/input/baseunitadapter.h"
#include "presentation/input/editabletitlewidget.h"
#include "presentation/input/touchnumkeyboard.h"
#include "presentation/theme/thememanager.h"
#include "presentation/widgets/buttons.h"
#include "presentation/widgets/choicebuttons.h"
#include "presentation/widgets/combobox.h"
#include "presentation/widgets/markerstatusitem.h"
#include "presentation/widgets/rectangularbottomwidget.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

// Builds every widget before looking at the option, so the interactive run and the grab run show
// the same window. The window is a local declared after the application object, so it and the
// children it owns are destroyed while the application still exists.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption grab(QStringLiteral("grab"),
                                  QStringLiteral("Save pictures to <folder> and quit."),
                                  QStringLiteral("folder"));
    parser.addOption(grab);
    // For --help or an unknown option process() ends the program here, so no widget gets built.
    parser.process(app);

    Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    // Set before any widget is constructed, so the widgets start out dark and the first picture
    // needs no switch.
    theme->setTheme(Controls::ThemeManager::Dark);

    QMainWindow window;
    auto *central = new QWidget;
    // Widgets added to this grid become children of central, which is why they are created without
    // a parent.
    auto *grid = new QGridLayout(central);

    auto *label = new LabelButton;
    label->setText(QStringLiteral("Center"));
    label->setLabelText(QStringLiteral("1.500000000 GHz"));
    label->setMinimumSize(160, 56);
    grid->addWidget(label, 0, 0);

    auto *choice = new EnumTextButton;
    choice->setText(QStringLiteral("Sweep type"));
    choice->setEnums(
        {{0, QStringLiteral("Linear")}, {1, QStringLiteral("Log")}, {2, QStringLiteral("Segment")}});
    choice->setCurrentEnum(0);
    choice->setMinimumSize(160, 56);
    grid->addWidget(choice, 0, 1);

    auto *toggle = new SwitchButton;
    toggle->setText(QStringLiteral("RF out"));
    toggle->setMinimumSize(200, 40);
    grid->addWidget(toggle, 1, 0);

    auto *menu = new MenuButton(QStringLiteral("Marker"));
    menu->addMenuItem(0, QStringLiteral("Peak"));
    menu->addMenuItem(1, QStringLiteral("Minimum"));
    grid->addWidget(menu, 1, 1);

    auto *combo = new Controls::ComboBox;
    combo->addItems(
        {QStringLiteral("S11"), QStringLiteral("S21"), QStringLiteral("S12"), QStringLiteral("S22")});
    grid->addWidget(combo, 2, 0);

    // A dialog parented to the window and not placed in the grid. It has to exist before the
    // adapter and the step field, which both receive it.
    auto *keypad = new Controls::TouchNumKeyboard(&window);
    auto *adapter = new Controls::BaseUnitAdapter(keypad);
    adapter->setRealValue(12.5);
    auto *step = new Controls::EditableWidget(keypad, adapter);
    step->setDummyDisplayUnits({QStringLiteral("Hz"), QStringLiteral("kHz"), QStringLiteral("MHz")});
    grid->addWidget(step, 2, 1);

    auto *marker = new MarkerStatusItem;
    marker->setText(QStringLiteral("M1:"), QStringLiteral("1.234567GHz"), QStringLiteral("-3.01dB"),
                    QStringLiteral("-45.2deg"), QString());
    marker->setSelectedStatus(true);
    // first() requires a palette with at least one colour.
    marker->setColor(theme->getTracePalette().first());
    grid->addWidget(marker, 3, 0, 1, 2);

    auto *footer = new RectangularBottomWidget;
    footer->updateRange(QStringLiteral("10MHz"), QStringLiteral("6GHz"));
    grid->addWidget(footer, 4, 0, 1, 2);

    window.setCentralWidget(central);
    window.resize(520, 360);
    window.show();

    if (!parser.isSet(grab))
        return app.exec();

    const QDir folder(parser.value(grab));
    // save() does not create directories, so the folder and its missing parents are made first. An
    // existing folder is fine.
    QDir().mkpath(folder.path());
    // The timer fires only once exec() below is running, because quit() has no effect without a
    // running event loop. Capturing by reference works as main() stays in exec() meanwhile.
    QTimer::singleShot(0, [&] {
        window.grab().save(folder.filePath(QStringLiteral("gallery-dark.png")));
        theme->setTheme(Controls::ThemeManager::Light);
        // grab() renders the widgets at once, so the new theme is pictured without waiting for a
        // repaint.
        window.grab().save(folder.filePath(QStringLiteral("gallery-light.png")));
        // The three entries share the Return key and differ only in label and text, so the text
        // alone tells the receiver which unit was pressed.
        keypad->setShortcutKeys({{Qt::Key_Return, QStringLiteral("Hz"), QStringLiteral("Hz")},
                                 {Qt::Key_Return, QStringLiteral("kHz"), QStringLiteral("kHz")},
                                 {Qt::Key_Return, QStringLiteral("MHz"), QStringLiteral("MHz")}});
        keypad->setWindowTitle(QStringLiteral("Step"));
        keypad->setPopupAnchorWidget(step);
        // Uses open() and not exec(), since the lines after it must run while the dialog is still
        // up.
        keypad->open();
        keypad->grab().save(folder.filePath(QStringLiteral("gallery-keypad.png")));
        app.quit();
    });
    return app.exec();
}
