#ifndef LUMETRA_PROPERTYSYSTEM_UNITADAPTERFACTORY_H
#define LUMETRA_PROPERTYSYSTEM_UNITADAPTERFACTORY_H

#include "propertysystem/propertysystem_export.h"

#include <QObject>
#include <QString>
#include <memory>

namespace Adapters {

// Turns a value in base units into the text an input shows ("1.5 MHz", "-10 dBm").
class PROPERTYSYSTEM_EXPORT UnitAdapter : public QObject
{
    Q_OBJECT

public:
    explicit UnitAdapter(QObject *parent = nullptr);

    void setDecimals(int decimals) { m_decimals = decimals; }
    int decimals() const { return m_decimals; }
    void setPreserveTrailingZeros(bool preserve) { m_preserveTrailingZeros = preserve; }
    virtual void setRealValue(double value);
    double getRealValue() const { return m_realValue; }
    QString getInputText() const { return m_inputText; }

protected:
    // The number with the adapter's decimals, trailing zeros removed unless preserved.
    QString formatNumber(double value) const;
    virtual QString convertFromBaseValue(double value) const;

private:
    int m_decimals = 3;
    bool m_preserveTrailingZeros = false;
    double m_realValue = 0.0;
    QString m_inputText;
};

class PROPERTYSYSTEM_EXPORT UnitAdapterFactory
{
public:
    // "Frequency", "Power", "Time" and "Decibel"; any other key gives an adapter without unit.
    static std::unique_ptr<UnitAdapter> createAdapter(const QString &unitKey, QObject *parent = nullptr);
};

} // namespace Adapters

#endif
