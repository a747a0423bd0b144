#pragma once

#include <QString>

#include <stdexcept>

// A settings file that cannot be read or written. The window shows the
// message in the standard error box, like every other error of a handler.
class SettingsError : public std::runtime_error {
public:
    explicit SettingsError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
};
