#include "mainwindow/menucontainer.h"

#include "mainwindow/freqpanel.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/sweepsetuppanel.h"
#include "presentation/widgets/buttons.h"

MenuContainer::MenuContainer(MainWindow *mainWindow)
    : Controls::RightPanel(mainWindow), m_mainWindow(mainWindow)
{
    setObjectName(QStringLiteral("MenuContainer"));
    buildMenu();
    for (LabelButton *button : findChildren<LabelButton *>()) {
        button->setTextAlignment(Qt::AlignCenter);
        button->setLabelAlignment(Qt::AlignCenter);
    }
}

void MenuContainer::buildMenu()
{
    QList<QWidget *> pages;
    QStringList titles;

    pages << new FreqPanel(nullptr);
    titles << tr("Frequency");
    pages << new PowerPanel(nullptr);
    titles << tr("Power");
    pages << new SweepSetupPanel(nullptr);
    titles << tr("F_Sweep");

    // Page 4, "Calibration": CalibrationPanel with the window's configurator, wired to
    // markCalibrationSuccessful, resetLiveTracesForCalibration, markCalibrationValidity and
    // setStoredCalibrationAvailable. The analysis, reference clock, data, factory calibration and
    // production-test pages follow it once they exist.

    addWidgets(pages, titles);
}

bool MenuContainer::isProductionTestRunning() const
{
    return false;
}

void MenuContainer::cancelProductionTests() {}

void MenuContainer::stopProductionTests() {}
