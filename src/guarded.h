#pragma once

// Starts a task whose start may fail at once (a request); such a failure is dropped, as
// nothing the user did depends on it.
template<typename Start>
void startGuarded(Start &&start) noexcept
{
    try {
        start();
    } catch (...) {
    }
}
