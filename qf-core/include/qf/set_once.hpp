#pragma once
// A slot filled at most once and never changed afterwards. Readers take no
// lock: they see either nothing or the whole value.

#include <atomic>
#include <memory>
#include <mutex>

namespace qf {

template <class T>
class SetOnce {
public:
    // Fills the slot; false (and `value` dropped) when it was filled already.
    bool set(std::shared_ptr<T> value) {
        if (!value) return false;
        std::lock_guard guard(m_fill);
        if (m_ptr.load(std::memory_order_acquire)) return false;
        m_owner = std::move(value);
        m_ptr.store(m_owner.get(), std::memory_order_release);
        return true;
    }

    T* get() const { return m_ptr.load(std::memory_order_acquire); }

    // The owner is written before the pointer is published and never again,
    // so reading it after seeing the pointer needs no lock.
    std::shared_ptr<T> shared() const { return get() ? m_owner : nullptr; }

    bool filled() const { return get() != nullptr; }

private:
    std::mutex m_fill;
    std::atomic<T*> m_ptr{nullptr};
    std::shared_ptr<T> m_owner;
};

}  // namespace qf
