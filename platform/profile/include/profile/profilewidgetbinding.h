#ifndef LUMETRA_PROFILE_PROFILEWIDGETBINDING_H
#define LUMETRA_PROFILE_PROFILEWIDGETBINDING_H

#include "profile/profile_export.h"

#include <QMetaObject>
#include <QPointer>
#include <memory>

class QWidget;

namespace Profile {

class BaseProfile;

// Shared part of the tablet widgets' binding: keeps the profile and the adapter (owned),
// follows the profile's enable, visible and change signals, and forgets a profile that is
// destroyed before the widget.
template <typename Adapter> class ProfileWidgetBinding
{
public:
    BaseProfile *profile() const { return m_profile.data(); }
    Adapter *adapter() const { return m_profile ? m_adapter.get() : nullptr; }

    void clear()
    {
        for (const QMetaObject::Connection &c : m_connections)
            QObject::disconnect(c);
        m_connections.clear();
        m_adapter.reset();
        m_profile.clear();
    }
    void set(BaseProfile *profile, Adapter *adapter)
    {
        m_profile = profile;
        m_adapter.reset(adapter);
    }
    void track(const QMetaObject::Connection &c) { m_connections.append(c); }

private:
    QPointer<BaseProfile> m_profile;
    std::unique_ptr<Adapter> m_adapter;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace Profile

#endif
