/*
 * Holds the enabled and visible flags of a profile and announces them through signals that bound
 * widgets follow.
 */
#include "profile/baseprofile.h"

#include "profile/profileadapterinterfaces.h"

namespace Profile {

BaseProfile::BaseProfile()
{
    qRegisterMetaType<Profile::BaseProfile::ChangedType>("Profile::BaseProfile::ChangedType");
}

BaseProfile::~BaseProfile() = default;

void BaseProfile::emitProfileChanged(Profile::BaseProfile::ChangedType type)
{
    emit profileChanged(type);
}

void BaseProfile::setEnable(bool enabled)
{
    // Stored before the signal, so a slot that reads the flag back gets the new value.
    m_enabled = enabled;
    emit enableChanged(enabled);
}

void BaseProfile::setVisible(bool visible)
{
    m_visible = visible;
    emit visibleChanged(visible);
}

INumProfileAdapter::~INumProfileAdapter() = default;
IEnumProfileAdapter::~IEnumProfileAdapter() = default;

} // namespace Profile
