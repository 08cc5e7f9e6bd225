#ifndef LUMETRA_PROPERTYSYSTEM_QUANTITYUNITADAPTER_H
#define LUMETRA_PROPERTYSYSTEM_QUANTITYUNITADAPTER_H

#include "presentation/input/baseunitadapter.h"

#include <QString>
#include <QVector>

namespace PropertySystem {

// The keypad's adapter for a quantity with units: "Frequency" (GHz, MHz, kHz, Hz), "Time" (s,
// ms, µs, ns), "Power" (dBm), "Decibel" (dB) and "Distance" (m, cm, mm). It reads a number with
// a unit or a unit's first letter ("2.7G", "1.5 ghz", "20 us"; a bare number is in the base
// unit), writes values in the largest unit that keeps the number at or above 1, and offers its
// units as the keypad's unit keys. Text it cannot read converts to NaN, which the keypad refuses.
class QuantityUnitAdapter : public Controls::BaseUnitAdapter
{
    Q_OBJECT
public:
    struct Unit
    {
        QString name;
        double factor; // base units per unit
        QString alias; // a short form read on input ("G" for GHz); empty for none
    };

    QuantityUnitAdapter(QVector<Unit> units, QObject *parent = nullptr);
    ~QuantityUnitAdapter() override;

    // The adapter of a metadata unit key; a plain base adapter (no units) for any other key.
    static Controls::BaseUnitAdapter *create(const QString &unitKey, QObject *parent);

    QString convertFromBaseValue(double value, QString unit) override;
    double convertToBase(const QString &text) override;
    QStringList availableUnits() override;

private:
    QVector<Unit> m_units; // largest first; a value below the smallest is written in the last
};

} // namespace PropertySystem

#endif
