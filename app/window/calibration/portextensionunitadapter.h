#ifndef LUMETRA_MAINWINDOW_PORTEXTENSIONUNITADAPTER_H
#define LUMETRA_MAINWINDOW_PORTEXTENSIONUNITADAPTER_H

#include "presentation/input/baseunitadapter.h"

#include <QList>
#include <QPair>
#include <QString>

// Keypad adapter of the port extension page: a fixed list of units with their factors to the
// base unit (s, m, dB, Hz), case-insensitive on input.
class PortExtensionUnitAdapter : public Controls::BaseUnitAdapter
{
    Q_OBJECT
public:
    using Unit = QPair<QString, double>;

    PortExtensionUnitAdapter(QList<Unit> units, QString defaultUnit, int decimals, QObject *parent = nullptr);
    ~PortExtensionUnitAdapter() override;

    QString convertFromBaseValue(double value, QString unit) override;
    double convertToBase(const QString &text) override;
    QStringList availableUnits() override;

    // The adapters by factory name: "PortExtensionTime", "PortExtensionDistance",
    // "PortExtensionLoss" and "Frequency"; null for any other name.
    static PortExtensionUnitAdapter *create(const QString &name, QObject *parent);

private:
    QList<Unit> m_units;
    QString m_defaultUnit;
    int m_decimals;
};

#endif
