#pragma once

#include "dialogs/dialogs.h"

#include <exception>
#include <utility>

// Runs a handler the way the application's message loop does: an exception
// that leaves it is shown in the standard error box and the program goes on.
// Exceptions never unwind through Qt's event dispatch.
template<typename Handler>
auto guarded(Handler handler)
{
    return [handler = std::move(handler)](auto &&...args) {
        try {
            handler(std::forward<decltype(args)>(args)...);
        } catch (const std::exception &error) {
            Dialogs::showError(QString::fromUtf8(error.what()));
        } catch (...) {
            Dialogs::showError(QString());
        }
    };
}
