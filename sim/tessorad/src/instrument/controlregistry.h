#ifndef TESSORAD_INSTRUMENT_CONTROLREGISTRY_H
#define TESSORAD_INSTRUMENT_CONTROLREGISTRY_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <functional>

// Named commands of the control channel that model code adds beside the built-in fault knobs.
// A handler gets the text behind the command word and returns its one reply line ("OK",
// "ERROR <text>" or a value).
class ControlRegistry
{
public:
    using Handler = std::function<QByteArray(const QByteArray &arguments)>;

    // Names are case-free; returns false when the name is taken.
    bool add(const QByteArray &name, Handler handler);
    const Handler *find(const QByteArray &name) const;
    QList<QByteArray> names() const { return m_handlers.keys(); }

private:
    QMap<QByteArray, Handler> m_handlers; // upper-case names
};

#endif
