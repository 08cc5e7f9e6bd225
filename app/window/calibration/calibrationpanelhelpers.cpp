/*
 * Gives the calibration panel its display texts and small interface parts: type numbers become
 * names, labels and a status summary, and the progress bar and modal dialogs are built in one
 * place. The functions keep no state of their own; colours come from the theme manager on each
 * call. Types 0 to 7 are known calibrations and other numbers read as "None". The picture dialog
 * falls back on the plain message dialog when it has no picture to show, and both report the
 * confirming button as 1.
 */
#include "calibration/calibrationpanel.h"
#include "calibration/calibrationpanelwidgets.h"
#include "controls/dialog.h"
#include "controls/messagedialog.h"
#include "presentation/theme/thememanager.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QVBoxLayout>

// ---- Helpers ----------------------------------------------------------------------------------

CalibrationStatusDisplay describeCalibrationStatus(int type, bool defaultCalibration, bool hasIsolation,
                                                   int isolationSource, bool toggleCachePresent)
{
    CalibrationStatusDisplay d;
    // A default calibration counts as present but not as a correction: type 5 with
    // defaultCalibration set gives correctionOn false, the text OFF and calibrationPresent true.
    d.correctionOn = type != 8 && !defaultCalibration;
    // The switch must stay usable after switching off: type 8 with a toggle cache shows OFF but
    // can be turned on again. Under a default calibration it is disabled even if a cache exists.
    d.toggleEnabled = d.correctionOn || (toggleCachePresent && !defaultCalibration);
    d.effectText = d.correctionOn ? QCoreApplication::translate("CalibrationPanel", "ON")
                                  : QCoreApplication::translate("CalibrationPanel", "OFF");
    d.calibrated = d.correctionOn;
    // Reads "CI" when isolation is present and comes from source 2; isolation from another source
    // shows just "C".
    if (d.calibrated)
        d.indicator = calibrationIndicatorText() +
                      ((hasIsolation && isolationSource == 2) ? QStringLiteral("I") : QString());
    d.calibrationPresent = type != 8 || defaultCalibration;
    return d;
}

QString calibrationTypeName(int type)
{
    // The position in the table is the type number, so the order must not change, and the limit of
    // 8 below has to follow the table's length.
    static const char *const Names[] = {"OSL_1",  "OSL_2",   "OSL_12",     "SOLT_1",
                                        "SOLT_2", "SOLT_12", "Through_12", "TRL_12"};
    return type >= 0 && type < 8 ? QLatin1String(Names[type]) : QStringLiteral("None");
}

QString calibrationKitTypeLabel(int type)
{
    switch (type) {
    case 0:
    case 1:
        return QCoreApplication::translate("CalibrationPanel", "1Port SOL");
    case 3:
    case 4:
        return QCoreApplication::translate("CalibrationPanel", "1Port SOLT");
    case 5:
        return QCoreApplication::translate("CalibrationPanel", "2Port SOLT");
    case 6:
        return QCoreApplication::translate("CalibrationPanel", "2 Ports Through");
    case 7:
        return QCoreApplication::translate("CalibrationPanel", "2Ports TRL");
    default:
        // Type 2 has no label of its own and shows its plain name "OSL_12"; 8 or a negative number
        // gives "None".
        return calibrationTypeName(type);
    }
}

QString calibrationIndicatorText()
{
    return QStringLiteral("C");
}

// The colours are looked up at the time of the call, so the result goes stale on a theme change
// and has to be built again, as createCalibrationProgressBar does.
QString calibrationProgressBarStyle()
{
    const Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    return QStringLiteral(
               "QProgressBar { border: 1px solid %1; border-radius: 3px; background: %2; color: %3; "
               "font-size: 12px; text-align: center; } "
               "QProgressBar::chunk { border-radius: 2px; background: %4; }")
        .arg(theme->getColor(QStringLiteral("progressBorderColor")).name(),
             theme->getColor(QStringLiteral("progressGroundColor")).name(), theme->textColor().name(),
             theme->getColor(QStringLiteral("progressChunkColor")).name());
}

QProgressBar *createCalibrationProgressBar(QWidget *parent, bool determinate)
{
    auto *bar = new QProgressBar(parent);
    // A range from 0 to 0 makes Qt show a moving busy bar instead of a share of the work.
    bar->setRange(0, determinate ? 100 : 0);
    bar->setValue(0);
    // Qt replaces %p with the percentage, so a value of 50 reads "Calibrating 50%".
    bar->setFormat(determinate ? QObject::tr("Calibrating %p%") : QObject::tr("Calibrating"));
    bar->setTextVisible(true);
    bar->setFixedHeight(22);
    bar->setStyleSheet(calibrationProgressBarStyle());
    // The empty part is the page's own: it follows a theme switch while the page is open.
    QObject::connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, bar,
                     [bar] { bar->setStyleSheet(calibrationProgressBarStyle()); });
    // Installs itself as the parent's layout, so the parent must not have one yet.
    auto *layout = new QHBoxLayout(parent);
    layout->setContentsMargins(7, 4, 7, 4);
    layout->addWidget(bar);
    // Starts hidden; the caller shows it when a calibration runs.
    bar->hide();
    return bar;
}

int showCalibrationMessageDialog(QWidget *parent, const QString &title, const QString &text, int type,
                                 const QString &cancelText, const QString &okText, int minimumWidth,
                                 int maximumWidth)
{
    Controls::MessageDialog dialog(parent);
    int widest = 0;
    // A dialog has one width for all lines, so the longest line of the text decides it.
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = qMax(widest, dialog.fontMetrics().horizontalAdvance(line));
    // With limits 520 and 680, a widest line of 300 gives 410 and is raised to 520, one of 500
    // gives 610, and one of 700 gives 810 and is cut to 680. The minimum is applied last and wins
    // if the limits cross.
    dialog.setFixedWidth(qMax(minimumWidth, qMin(widest + 110, maximumWidth)));
    // An empty cancel text turns the question into a notice with a single button.
    dialog.setCancelButtonVisible(!cancelText.isEmpty());
    dialog.setButtonTexts(cancelText, okText.isEmpty() ? QObject::tr("OK") : okText);
    dialog.showMessage(text, type);
    dialog.setWindowTitle(title);
    return dialog.exec();
}

// Returns true only when the user chose Start; Cancel and closing the window both give false.
bool showConnectionPictureDialog(QWidget *parent, const QString &picturePath, const QString &title,
                                 const QString &text)
{
    QPixmap picture;
    // An empty path or an image that fails to load still asks the question, only as text.
    if (picturePath.isEmpty() || !picture.load(picturePath))
        return showCalibrationMessageDialog(parent, title, text, 3, QObject::tr("Cancel"),
                                            QObject::tr("Start"), 520, 680) == 1;
    Controls::MessageDialog::Record question;
    question.title = title;
    question.text = text;
    question.type = 3;
    question.confirmText = QObject::tr("Start");
    question.cancelText = QObject::tr("Cancel");
    question.cancelVisible = true;
    question.picture = picturePath;
    int scripted = 0;
    // A scripted answer replaces the user's, so the function returns before a window is built.
    if (Controls::MessageDialog::answerFromScript(question, &scripted))
        return scripted == QDialog::Accepted;
    Controls::Dialog dialog(title, parent);
    dialog.setObjectName(QStringLiteral("connectionPictureDialog"));
    dialog.setFixedSize(725, 550);
    auto *layout = new QVBoxLayout(dialog.contentWidget());
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    auto *image = new QLabel(dialog.contentWidget());
    // 701 is the dialog width of 725 less the two margins of 12.
    image->setFixedSize(701, 443);
    image->setAlignment(Qt::AlignCenter);
    image->setStyleSheet(QStringLiteral("background-color: #EFEEF3;"));
    // The picture keeps its proportions inside the frame: 1402 by 600 becomes 701 by 300, centred
    // on the label's background.
    image->setPixmap(picture.scaled(701, 443, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    layout->addWidget(image);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    auto *cancel = new QPushButton(QObject::tr("Cancel"), dialog.contentWidget());
    cancel->setFixedSize(120, 38);
    auto *start = new QPushButton(QObject::tr("Start"), dialog.contentWidget());
    start->setFixedSize(160, 38);
    row->addStretch();
    row->addWidget(cancel);
    row->addSpacing(8);
    row->addWidget(start);
    layout->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(start, &QPushButton::clicked, &dialog, &QDialog::accept);
    return dialog.exec() == QDialog::Accepted;
}

QString temperatureStatusText(const QString &status)
{
    // Trimming and upper case make " ready " and "READY" equal. A blank status matches neither
    // group and ends as Unknown.
    const QString word = status.trimmed().toUpper();
    if (word == QLatin1String("READY") || word == QLatin1String("TRUE") || word == QLatin1String("1"))
        return QObject::tr("Ready");
    if (word == QLatin1String("WAIT") || word == QLatin1String("FALSE") || word == QLatin1String("0"))
        return QObject::tr("Heating up");
    return QObject::tr("Unknown");
}
