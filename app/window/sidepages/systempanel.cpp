/*
 * Lays out the data buttons and turns clicks into request signals, leaving the work to whoever is
 * connected. The "Data show" button holds its own state: its toggled signal updates the caption
 * and is passed on, whether the change came from a click or from one of the setters.
 */
#include "sidepages/systempanel.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <presentation/widgets/choicebuttons.h>

SystemPanel::SystemPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SystemPanel"));
    resize(213, 300);
    m_layout = new QVBoxLayout(this);
    m_layout->setObjectName(QStringLiteral("verticalLayout"));
    m_layout->setSpacing(3);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_exportCSV = new MenuButton(this);
    m_exportCSV->setObjectName(QStringLiteral("exportCSV"));
    m_layout->addWidget(m_exportCSV);
    m_exportTouchStone = new QPushButton(this);
    m_exportTouchStone->setObjectName(QStringLiteral("exportTouchStone"));
    m_layout->addWidget(m_exportTouchStone);
    m_importData = new MenuButton(this);
    m_importData->setObjectName(QStringLiteral("importData"));
    m_layout->addWidget(m_importData);
    m_dataShow = new QPushButton(this);
    m_dataShow->setObjectName(QStringLiteral("dataShow"));
    m_dataShow->setCheckable(true);
    m_layout->addWidget(m_dataShow);
    m_layout->addItem(new QSpacerItem(20, 141, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // This must run before the toggled connection matters: it writes a fixed OFF caption, which
    // fits the unchecked state at construction.
    retranslateUi();
    m_importData->setVisible(false);
    m_dataShow->setVisible(false);

    m_exportCSV->addMenuItem(0, tr("Export trace"));
    m_exportCSV->addMenuItem(1, tr("Export all"));
    m_importData->addMenuItem(0, tr("Import .csv"));
    m_importData->addMenuItem(1, tr("Import .s2p"));

    // The ids are those given to addMenuItem() above: 0 exports the trace, anything else exports
    // all.
    connect(m_exportCSV, QOverload<int>::of(&MenuButton::menuItemClicked), this, [this](int id) {
        if (id == 0)
            emit exportCSVTraceRequested(false);
        else
            emit exportCSVSParamsRequested(false);
    });
    // The button is not checkable, so the signal carries false.
    connect(m_exportTouchStone, &QPushButton::clicked, this, &SystemPanel::exportTouchStoneRequested);
    connect(m_importData, QOverload<int>::of(&MenuButton::menuItemClicked), this, [this](int id) {
        emit importDataRequested(id != 0 ? QStringLiteral("s2p") : QStringLiteral("csv"));
    });
    // Qt emits toggled only on a real change, so setting the same state twice sends one signal.
    connect(m_dataShow, &QPushButton::toggled, this, [this](bool on) {
        m_dataShow->setText(tr("Data show") + QLatin1Char('\n') + (on ? tr("ON") : tr("OFF")));
        emit dataShowToggled(on);
    });
}

SystemPanel::~SystemPanel() = default;

void SystemPanel::retranslateUi()
{
    setWindowTitle(QCoreApplication::translate("SystemPanel", "Form"));
    m_exportCSV->setText(QCoreApplication::translate("SystemPanel", "Export.csv"));
    m_exportTouchStone->setText(QCoreApplication::translate("SystemPanel", "Export.s2p"));
    m_importData->setText(QCoreApplication::translate("SystemPanel", "Import Data"));
    m_dataShow->setText(QCoreApplication::translate("SystemPanel", "Data show\nOFF"));
}

void SystemPanel::setDataShowAvailable(bool available)
{
    // Switching off before hiding emits dataShowToggled(false), so the display does not stay on
    // with no button left to turn it off.
    if (!available && m_dataShow->isChecked())
        m_dataShow->setChecked(false);
    m_dataShow->setVisible(available);
}

void SystemPanel::setDataShowEnabled(bool enabled)
{
    // If this changes the state, dataShowToggled is emitted just as for a click, so a connected
    // receiver must expect the echo.
    m_dataShow->setChecked(enabled);
}

void SystemPanel::setTouchstoneS2PAvailable(bool available)
{
    m_exportTouchStone->setEnabled(available);
}
