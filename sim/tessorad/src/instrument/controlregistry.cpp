/*
 * Keeps control command handlers in a map under trimmed, upper-cased names, so lookups ignore case
 * and outer blanks.
 */
#include "instrument/controlregistry.h"

bool ControlRegistry::add(const QByteArray &name, Handler handler)
{
    const QByteArray key = name.trimmed().toUpper();
    // An empty std::function is refused here because calling one would throw.
    if (key.isEmpty() || !handler || m_handlers.contains(key))
        return false;
    m_handlers.insert(key, std::move(handler));
    return true;
}

const ControlRegistry::Handler *ControlRegistry::find(const QByteArray &name) const
{
    const auto it = m_handlers.constFind(name.trimmed().toUpper());
    return it == m_handlers.constEnd() ? nullptr : &it.value();
}
