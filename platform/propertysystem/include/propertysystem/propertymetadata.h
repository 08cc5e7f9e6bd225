#ifndef LUMETRA_PROPERTYSYSTEM_PROPERTYMETADATA_H
#define LUMETRA_PROPERTYSYSTEM_PROPERTYMETADATA_H

#include "propertysystem/minimaloptional.h"
#include "propertysystem/propertysystem_export.h"

#include <QObject>
#include <QString>

namespace PropertySystem {

// What an input control needs to know about a property: unit-adapter key, decimals, step and
// limits, and the text to show. Generic entries (such as STEP = "125" for 1-2-5 stepping) are
// dynamic QObject properties set with setProperty.
class PROPERTYSYSTEM_EXPORT PropertyMetadata : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *STEP = "step";

    explicit PropertyMetadata(QObject *parent = nullptr);

    QString name() const { return m_name; }
    const MinimalOptional<QString> &unit() const { return m_unit; }
    const MinimalOptional<int> &decimals() const { return m_decimals; }
    const MinimalOptional<double> &step() const { return m_step; }
    const MinimalOptional<double> &minValue() const { return m_minValue; }
    const MinimalOptional<double> &maxValue() const { return m_maxValue; }
    const MinimalOptional<QString> &displayText() const { return m_displayText; }

    void setName(const QString &name);
    void setUnit(const QString &unit);
    void setDecimals(int decimals);
    void setStep(double step);
    void setMinValue(double value);
    void setMaxValue(double value);
    void setDisplayText(const QString &text);

signals:
    void unitChanged(const QString &unit);
    void decimalsChanged(int decimals);
    void displayTextChanged(const QString &text);
    void limitsChanged();

private:
    QString m_name;
    MinimalOptional<QString> m_unit;
    MinimalOptional<int> m_decimals;
    MinimalOptional<double> m_step;
    MinimalOptional<double> m_minValue;
    MinimalOptional<double> m_maxValue;
    MinimalOptional<QString> m_displayText;
};

} // namespace PropertySystem

#endif
