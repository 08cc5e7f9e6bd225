#ifndef LUMETRA_PROFILEVALUES_PROFILE_H
#define LUMETRA_PROFILEVALUES_PROFILE_H

#include <QMetaType>
#include <QVariant>
#include <cmath>
#include <functional>
#include <profile/baseprofile.h>
#include <type_traits>
#include <utility>

namespace Profile {

namespace detail {

template <typename T> bool differs(const T &a, const T &b)
{
    if constexpr (std::is_floating_point_v<T>)
        return std::fabs(double(a) - double(b)) > 1e-10;
    else
        return !(a == b);
}

template <typename T> QVariant toVariant(const T &value)
{
    if constexpr (QMetaTypeId2<T>::Defined)
        return QVariant::fromValue(value);
    else if constexpr (std::is_enum_v<T>)
        return QVariant(int(value));
    else
        static_assert(QMetaTypeId2<T>::Defined, "profile value types need a Qt meta-type");
}

// The value a variant holds as T: itself, else Qt's conversion, else T's zero.
template <typename T> T fromVariant(const QVariant &v)
{
    if constexpr (QMetaTypeId2<T>::Defined) {
        if (v.userType() == qMetaTypeId<T>())
            return v.value<T>();
    }
    if constexpr (std::is_enum_v<T>) {
        bool ok = false;
        const int i = v.toInt(&ok);
        return ok ? static_cast<T>(i) : T{};
    } else {
        QVariant copy = v;
        if (copy.isValid() && copy.convert(qMetaTypeId<T>()))
            return copy.value<T>();
        return T{};
    }
}

// A step parameter: a double directly, else through Qt's conversion, else 0.
inline double parameterOf(const QVariant &v)
{
    if (v.userType() == QMetaType::Double)
        return v.toDouble();
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? d : 0.0;
}

} // namespace detail

// A settings value that reaches the real value through a setter and a getter and announces
// every change. It never stores the value itself; without a setter it is read-only.
template <typename T> class Profile : public BaseProfile
{
public:
    using Setter = std::function<void(const T &)>;
    // By value: a getter lambda that returns a member by value must not leave a dangling
    // reference behind.
    using Getter = std::function<T()>;

    Profile(Setter setterFunction, Getter getterFunction)
        : setter(std::move(setterFunction)), getter(std::move(getterFunction)), storedValue{}
    {
        setReadOnly(!setter);
    }
    ~Profile() override = default;

    T value() const { return getter ? getter() : storedValue; }

    virtual void setVariantValue(const QVariant &v) { setValue(detail::fromVariant<T>(v)); }
    virtual QVariant variantValue() const { return detail::toVariant<T>(value()); }
    virtual void setValue(const T &v)
    {
        if (!setter)
            return;
        if (!detail::differs(v, value()))
            return;
        setter(v);
        emitProfileChanged(ValueChanged);
    }

    // Declared in this order: the getter is released before the setter.
    Setter setter;
    Getter getter;
    T storedValue;
};

} // namespace Profile

#endif
