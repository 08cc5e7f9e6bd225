#ifndef LUMETRA_PROFILEVALUES_NUMPROFILE_H
#define LUMETRA_PROFILEVALUES_NUMPROFILE_H

#include "profilevalues/numsteppolicy.h"
#include "profilevalues/profile.h"

#include <limits>
#include <memory>
#include <profile/numprofileunittool.h>

namespace Profile {

// A number with limits, decimals, a unit kind and a step rule.
template <typename T> class NumProfile : public Profile<T>
{
public:
    enum StepPolicyType { StepFixed = 0, StepScale = 1, Step125 = 2 };

    NumProfile(typename Profile<T>::Setter setterFunction, typename Profile<T>::Getter getterFunction)
        : Profile<T>(std::move(setterFunction), std::move(getterFunction)),
          stepPolicy(std::make_unique<NumStepPolicyFixed<T>>(this->getter, 1.0))
    {
    }
    ~NumProfile() override { stepPolicy.reset(); }

    // The current value is left alone; a limit on the wrong side of the other is refused.
    void setMinimum(T x)
    {
        if (!(x > maximum))
            minimum = x;
    }
    void setMaximum(T x)
    {
        if (!(x < minimum))
            maximum = x;
    }
    void setDecimals(int d) { decimals = d; }
    void setUnitType(NumProfileUnitType type) { unitType = type; }
    void setFormatFlag(bool flag) { formatFlag = flag; }

    // 0 fixed step of the parameter, 1 scale by the parameter, 2 1-2-5 (tolerance 1e-10, the
    // parameter unused); any other type leaves no policy.
    void setStepPolicy(int type, const QVariant &parameter)
    {
        stepPolicyType = type;
        stepPolicy.reset();
        const double q = detail::parameterOf(parameter);
        switch (type) {
        case StepFixed:
            stepPolicy = std::make_unique<NumStepPolicyFixed<T>>(this->getter, q);
            break;
        case StepScale:
            stepPolicy = std::make_unique<NumStepPolicyScale<T>>(this->getter, q);
            break;
        case Step125:
            stepPolicy = std::make_unique<NumStepPolicy125<T>>(this->getter, 1e-10);
            break;
        default:
            break;
        }
    }

    void setValue(const T &v) override
    {
        T limited = v;
        if (!(minimum > maximum)) {
            if (limited < minimum)
                limited = minimum;
            else if (limited > maximum)
                limited = maximum;
        }
        Profile<T>::setValue(limited);
    }

    T maximum = std::numeric_limits<T>::max();
    T minimum = std::numeric_limits<T>::lowest();
    qint32 decimals = 0;
    bool formatFlag = true;
    NumProfileUnitType unitType = UnitNone;
    qint32 stepPolicyType = StepFixed;
    std::unique_ptr<NumStepPolicy<T>> stepPolicy;
};

} // namespace Profile

#endif
