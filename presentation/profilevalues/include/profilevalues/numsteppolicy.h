#ifndef LUMETRA_PROFILEVALUES_NUMSTEPPOLICY_H
#define LUMETRA_PROFILEVALUES_NUMSTEPPOLICY_H

#include "profilevalues/profile.h"

#include <cmath>
#include <functional>
#include <utility>

namespace Profile {

// How a numeric profile steps up and down from the value its getter reads.
template <typename T> class NumStepPolicy
{
public:
    explicit NumStepPolicy(std::function<T()> getter) : valueGetter(std::move(getter)) {}
    virtual ~NumStepPolicy() = default;
    virtual T nextValue() = 0;
    virtual T previousValue() = 0;
    virtual void setParameter(const QVariant &q) = 0;

    std::function<T()> valueGetter;

protected:
    T current() const { return valueGetter ? valueGetter() : T{}; }
};

// Adds or subtracts a fixed step.
template <typename T> class NumStepPolicyFixed : public NumStepPolicy<T>
{
public:
    NumStepPolicyFixed(std::function<T()> getter, double step)
        : NumStepPolicy<T>(std::move(getter)), parameter(step)
    {
    }
    T nextValue() override { return this->current() + parameter; }
    T previousValue() override { return this->current() - parameter; }
    void setParameter(const QVariant &q) override
    {
        parameter = detail::parameterOf(q);
        if (parameter < 0.0)
            parameter = 1.0;
    }
    double parameter;
};

// Multiplies or divides by a factor of at least 1.
template <typename T> class NumStepPolicyScale : public NumStepPolicy<T>
{
public:
    NumStepPolicyScale(std::function<T()> getter, double factor)
        : NumStepPolicy<T>(std::move(getter)), parameter(factor)
    {
    }
    T nextValue() override { return this->current() * parameter; }
    T previousValue() override { return this->current() / parameter; }
    void setParameter(const QVariant &q) override
    {
        parameter = detail::parameterOf(q);
        if (parameter < 1.0)
            parameter = 1.0;
    }
    double parameter;
};

// Steps along 1, 2, 5, 10, 20, ... for positive values; the parameter is the tolerance.
template <typename T> class NumStepPolicy125 : public NumStepPolicy<T>
{
public:
    NumStepPolicy125(std::function<T()> getter, double tolerance)
        : NumStepPolicy<T>(std::move(getter)), parameter(tolerance)
    {
    }

    T nextValue() override
    {
        const double start = double(this->current());
        double v = start;
        double k = 1.0;
        double p = 0.0;
        if (!normalise(v, k, p))
            return T(start);
        for (const double c : {p, 2.0 * p, 5.0 * p, 10.0 * p}) {
            if (c - v > parameter)
                return T(c / k);
        }
        return T(start);
    }

    T previousValue() override
    {
        const double start = double(this->current());
        double v = start;
        double k = 1.0;
        double p = 0.0;
        if (!normalise(v, k, p))
            return T(start);
        if (v - 10.0 * p > parameter)
            return T(start);
        for (const double c : {5.0 * p, 2.0 * p, p}) {
            if (v - c > parameter)
                return T(c / k);
        }
        return T(p / 2.0 / k);
    }

    void setParameter(const QVariant &) override {}

    double parameter;

private:
    // Brings v to 1 or more (k counts the factors of 10) and finds its decade p. False for
    // values that cannot step: not above 0, not finite, or so small that k would overflow.
    bool normalise(double &v, double &k, double &p) const
    {
        if (!(v > 0.0) || !std::isfinite(v))
            return false;
        while (v < 1.0) {
            if (!std::isfinite(k * 10.0))
                return false;
            v *= 10.0;
            k *= 10.0;
        }
        p = std::pow(10.0, std::trunc(std::log10(v) + parameter));
        return std::isfinite(p);
    }
};

} // namespace Profile

#endif
