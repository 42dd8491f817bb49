#pragma once

// Work that must happen however a scope is left: by its end, a return or an exception. The
// callable runs from a destructor, so it must not throw.

#include <utility>

namespace vrk {

template <class F> class [[nodiscard]] TScopeExit {
public:
    explicit TScopeExit(F f) : f_(std::move(f)) {}
    ~TScopeExit() { f_(); }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

private:
    F f_;
};

// Gives a variable a value for the rest of the scope, then puts back the one it had.
template <class T, class V> [[nodiscard]] auto SetForScope(T& variable, V&& value) {
    return TScopeExit([&variable, old = std::exchange(variable, std::forward<V>(value))]() mutable {
        variable = std::move(old);
    });
}

} // namespace vrk
