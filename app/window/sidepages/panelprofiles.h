/*
 * Presents an integer setting as a list of choices. The profile holds the (value, text) entries
 * and reaches the setting through callbacks, while the adapter translates between the list's row
 * numbers and the entries' values. With entries 10 and 100, picking row 1 calls the setter with
 * 100.
 */
#ifndef LUMETRA_SIDEPAGES_PANELPROFILES_H
#define LUMETRA_SIDEPAGES_PANELPROFILES_H

#include "profile/baseprofile.h"
#include "profile/profileadapterinterfaces.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <functional>

// An integer choice bound to a tablet list widget: reads through a getter, writes through a
// setter, offers (value, text) entries.
class PanelEnumProfile : public Profile::BaseProfile
{
    Q_OBJECT
public:
    using Entry = QPair<int, QString>;

    PanelEnumProfile(QList<Entry> entries, std::function<int()> getter, std::function<void(int)> setter)
        : m_entries(std::move(entries)), m_getter(std::move(getter)), m_setter(std::move(setter))
    {
    }

    QList<Entry> entries() const { return m_entries; }
    void setEntries(const QList<Entry> &entries)
    {
        m_entries = entries;
        emitProfileChanged(EntriesChanged);
    }
    // Without a getter the value reads as 0, which may or may not match an entry.
    int value() const { return m_getter ? m_getter() : 0; }
    void setValue(int v)
    {
        // No change signal follows the setter, unlike in setEntries; the owner emits ValueChanged
        // when views must read again.
        if (m_setter)
            m_setter(v);
    }

private:
    QList<Entry> m_entries;
    std::function<int()> m_getter;
    std::function<void(int)> m_setter;
};

// The list widget's view of a PanelEnumProfile.
class PanelEnumProfileAdapter : public Profile::IEnumProfileAdapter
{
public:
    explicit PanelEnumProfileAdapter(PanelEnumProfile *profile) : m_profile(profile) {}

    int currentIndex() const override
    {
        if (!m_profile)
            return -1;
        // The row is found by value on each call, not stored. With duplicate values the first row
        // wins, and a value outside the entries gives -1, no selection.
        const int v = m_profile->value();
        const auto entries = m_profile->entries();
        for (int i = 0; i < entries.size(); ++i) {
            if (entries.at(i).first == v)
                return i;
        }
        return -1;
    }
    void setCurrentIndex(int index) override
    {
        if (!m_profile)
            return;
        const auto entries = m_profile->entries();
        // An index of -1 or one past the end is ignored, so clearing the selection never reaches
        // the setter.
        if (index >= 0 && index < entries.size())
            m_profile->setValue(entries.at(index).first);
    }
    QStringList entryTexts() const override
    {
        QStringList texts;
        if (m_profile) {
            for (const auto &e : m_profile->entries())
                texts << e.second;
        }
        return texts;
    }

private:
    QPointer<PanelEnumProfile> m_profile;
};

#endif
