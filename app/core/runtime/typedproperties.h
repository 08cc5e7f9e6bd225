/*
 * Implements number and enumeration properties on top of IProperty. In both, setValue converts the
 * variant, refuses what does not fit with a warning, ignores an unchanged value, then stores the
 * new one and emits valueChanged. NumericProperty also keeps a display text in its metadata,
 * rebuilt by refreshDisplayText after a change of value, unit or decimals. That text can be
 * overruled by dynamic properties holding what was typed into an input control.
 */
#ifndef LUMETRA_RUNTIME_TYPEDPROPERTIES_H
#define LUMETRA_RUNTIME_TYPEDPROPERTIES_H

#include "propertysystem/iproperty.h"
#include "propertysystem/propertymetadata.h"
#include "propertysystem/unitadapterfactory.h"
#include "runtime/propertynumbers.h"

#include <QDebug>
#include <QMetaEnum>
#include <QVariant>
#include <QVariantMap>
#include <cmath>
#include <limits>
#include <type_traits>

namespace PropertySystem {

// A number property. The value converts to double on the way out; integer types truncate on
// the way in. Limits in the metadata bind the input controls, not setValue.
template <typename T> class NumericProperty : public IProperty
{
    static_assert(std::is_arithmetic<T>::value, "NumericProperty holds a number");

public:
    NumericProperty(const QString &name, QObject *parent, T initial = T())
        : IProperty(name, parent), m_value(initial), m_metadata(new PropertyMetadata(this))
    {
        // Unit and decimals alter the text but not the value, so they refresh it without
        // valueChanged. Passing this as context ends the connection with the property.
        QObject::connect(m_metadata, &PropertyMetadata::unitChanged, this,
                         [this]() { refreshDisplayText(); });
        QObject::connect(m_metadata, &PropertyMetadata::decimalsChanged, this,
                         [this]() { refreshDisplayText(); });
        m_metadata->setName(name);
    }

    PropertyMetadata *metadata() const override { return m_metadata; }
    // Integers stay exact as double up to 2^53.
    QVariant value() const override { return QVariant(double(m_value)); }
    T typedValue() const { return m_value; }
    bool isNumeric() const override { return true; }
    QVariantMap toVariantMap() const override
    {
        return QVariantMap{{QStringLiteral("value"), double(m_value)}};
    }

    void setValue(const QVariant &v) override
    {
        bool ok = false;
        const double d = v.canConvert<double>() ? v.toDouble(&ok) : 0.0;
        if (!ok) {
            qWarning() << "NumericProperty::setValue(): QVariant cannot convert to double";
            return;
        }
        T candidate{};
        if (!toCandidate(d, &candidate)) {
            qWarning() << "NumericProperty::setValue(): value" << d << "does not fit property" << name();
            return;
        }
        // Compared after truncation: an integer property at 3 that is given 3.7 stays at 3 and
        // emits nothing.
        if (candidate == m_value)
            return;
        m_value = candidate;
        // The value is stored first, so directly connected slots already read the new one; the
        // display text is refreshed after they return.
        emit valueChanged(QVariant(d));
        refreshDisplayText();
    }

    void refreshDisplayText()
    {
        const QString typedText = property("inputPrecisionDisplayText").toString();
        const QVariant typedValue = property("fullPrecisionInputValue");
        if (!typedText.isEmpty() && typedValue.isValid()) {
            // The stored value may differ from the typed one through truncation: 1500.7 typed and
            // 1500 stored differ by 0.7, so the typed text stays.
            if (std::fabs(double(m_value) - typedValue.toDouble()) <= 1.0) {
                m_metadata->setDisplayText(typedText);
                return;
            }
            // Setting an invalid QVariant removes a dynamic property. All three go together, so
            // old typed text cannot return when the value later comes back near it.
            setProperty("fullPrecisionInputText", QVariant());
            setProperty("fullPrecisionInputValue", QVariant());
            setProperty("inputPrecisionDisplayText", QVariant());
        }
        const int decimals = m_metadata->decimals().valueOr(3);
        if (!m_metadata->unit().hasValue()) {
            m_metadata->setDisplayText(PropertyNumbers::toFixedText(double(m_value), decimals));
            return;
        }
        // A new adapter is made for each refresh, so the decimals and the zero rule are set again
        // before the text is read.
        auto adapter = Adapters::UnitAdapterFactory::createAdapter(m_metadata->unit().value());
        adapter->setDecimals(decimals);
        // Trailing zeros survive only while typed text is still recorded; the clearing above ends
        // that even when preserveInputPrecision is set.
        adapter->setPreserveTrailingZeros(property("preserveInputPrecision").toBool() &&
                                          !property("fullPrecisionInputText").toString().isEmpty());
        adapter->setRealValue(double(m_value));
        m_metadata->setDisplayText(adapter->getInputText());
    }

private:
    // Integer types truncate toward zero; a value that is not finite or outside the type's
    // range is refused, since converting it would be undefined.
    static bool toCandidate(double d, T *out)
    {
        if constexpr (std::is_floating_point<T>::value) {
            *out = T(d);
            return true;
        } else {
            if (!std::isfinite(d))
                return false;
            // Truncating before the range test lets fractions at the edges through: for an 8-bit
            // unsigned type 255.9 becomes 255 and -0.5 becomes 0, while 256 is refused.
            const double truncated = std::trunc(d);
            if (truncated < double(std::numeric_limits<T>::min()) ||
                truncated > double(std::numeric_limits<T>::max()))
                return false;
            *out = T(truncated);
            return true;
        }
    }

    T m_value;
    PropertyMetadata *m_metadata;
};

// An enumeration property over one of the configurator's Q_ENUMs; the value is kept as int.
template <typename E> class EnumProperty : public IProperty
{
public:
    // The initial value is taken as it is; only setValue tests against the keys of E.
    EnumProperty(const QString &name, QObject *parent, int initial = 0)
        : IProperty(name, parent), m_value(initial)
    {
    }
    // Scoped enumerators do not convert to int by themselves, hence this overload.
    EnumProperty(const QString &name, QObject *parent, E initial) : EnumProperty(name, parent, int(initial))
    {
    }

    QVariant value() const override { return QVariant(m_value); }
    int intValue() const { return m_value; }
    bool isEnum() const override { return true; }

    QVariantMap toVariantMap() const override
    {
        QVariantMap map{{QStringLiteral("value"), m_value}};
        const QMetaEnum meta = QMetaEnum::fromType<E>();
        if (meta.isValid()) {
            // valueToKey returns null for a number without an enumerator, which then shows as
            // "Unknown".
            const char *key = meta.valueToKey(m_value);
            map.insert(QStringLiteral("key"), key ? QString::fromLatin1(key) : QStringLiteral("Unknown"));
        }
        return map;
    }

    void setValue(const QVariant &v) override
    {
        bool ok = false;
        const int i = v.canConvert<int>() ? v.toInt(&ok) : 0;
        if (!ok) {
            qWarning() << "EnumProperty::setValue: QVariant cannot convert to int";
            return;
        }
        const QMetaEnum meta = QMetaEnum::fromType<E>();
        // Combined flags are refused too unless the enum names the sum: with only 1 and 2 defined,
        // 3 has no key.
        if (meta.isValid() && !meta.valueToKey(i)) {
            qWarning() << "EnumProperty::setValue:" << i << "is not a valid value for enum" << meta.name();
            return;
        }
        if (i == m_value)
            return;
        m_value = i;
        // Passes v on in its own type, so a string "2" reaches receivers as a string.
        emit valueChanged(v);
    }

private:
    int m_value;
};

} // namespace PropertySystem

#endif
