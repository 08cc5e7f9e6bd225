/*
 * Keeps a T beside a flag that says whether it counts: value() throws when the flag is false,
 * valueOr() returns the fallback. T must be default-constructible, because the storage exists even
 * while no value is set.
 */
#ifndef LUMETRA_PROPERTYSYSTEM_MINIMALOPTIONAL_H
#define LUMETRA_PROPERTYSYSTEM_MINIMALOPTIONAL_H

#include <stdexcept>
#include <utility>

namespace PropertySystem {

// A value that may be absent. Reading an absent value is a programming error and throws.
template <typename T> class MinimalOptional
{
public:
    MinimalOptional() = default;
    MinimalOptional(T value) : m_value(std::move(value)), m_hasValue(true) {}

    bool hasValue() const { return m_hasValue; }
    explicit operator bool() const { return m_hasValue; }

    const T &value() const
    {
        if (!m_hasValue)
            throw std::runtime_error("No value present in MinimalOptional");
        return m_value;
    }
    T valueOr(const T &fallback) const { return m_hasValue ? m_value : fallback; }

    void set(T value)
    {
        m_value = std::move(value);
        m_hasValue = true;
    }
    void reset()
    {
        // Overwriting the old value releases what it held, such as string data, instead of keeping
        // it while empty.
        m_value = T();
        m_hasValue = false;
    }

private:
    T m_value{};
    bool m_hasValue = false;
};

} // namespace PropertySystem

#endif
