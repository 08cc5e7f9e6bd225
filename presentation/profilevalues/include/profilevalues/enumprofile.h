#ifndef LUMETRA_PROFILEVALUES_ENUMPROFILE_H
#define LUMETRA_PROFILEVALUES_ENUMPROFILE_H

#include "profilevalues/profile.h"

#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QPair>
#include <QString>
#include <QThread>

namespace Profile {

// A choice among listed values, each with its text.
template <typename T> class EnumProfile : public Profile<T>
{
public:
    using Entry = QPair<T, QString>;
    using Entries = QList<Entry>;

    // Entries in ascending key order.
    EnumProfile(typename Profile<T>::Setter setterFunction, typename Profile<T>::Getter getterFunction,
                const QMap<T, QString> &map)
        : Profile<T>(std::move(setterFunction), std::move(getterFunction))
    {
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            entries.append(Entry(it.key(), it.value()));
    }
    ~EnumProfile() override { entries.clear(); }

    bool contains(const T &v) const
    {
        for (const Entry &e : entries) {
            if (e.first == v)
                return true;
        }
        return false;
    }

    // A value that is no entry's value becomes the first entry's.
    void setValue(const T &v) override
    {
        if (!entries.isEmpty() && !contains(v))
            Profile<T>::setValue(entries.first().first);
        else
            Profile<T>::setValue(v);
    }

    // Bound widgets rebuild their lists; a value no longer listed moves to the first entry.
    void setEntries(const Entries &list)
    {
        if (list == entries)
            return;
        entries = list;
        if (QThread::currentThread() == this->thread()) {
            this->emitProfileChanged(BaseProfile::EntriesChanged);
        } else {
            QMetaObject::invokeMethod(
                this, [this] { this->emitProfileChanged(BaseProfile::EntriesChanged); },
                Qt::QueuedConnection);
        }
        setValue(this->value());
    }

    Entries entries;
};

} // namespace Profile

#endif
