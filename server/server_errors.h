#pragma once

#include <QString>

#include <stdexcept>

// The tracking server that answered this client is gone (its process ended,
// its bus name passed to a new instance, it announced OnCloseServer, or it
// stopped answering): no later read of the current conversation can succeed.
class EServerLost : public std::runtime_error {
public:
    // Gone: the process ended, its name passed on, or it said it closes.
    // NotResponding: it is there but a call got no answer in time.
    enum class Reason { Gone, NotResponding };

    explicit EServerLost(const QString &message, Reason reason = Reason::Gone)
        : std::runtime_error(message.toStdString())
        , m_reason(reason)
    {
    }
    Reason reason() const { return m_reason; }

private:
    Reason m_reason;
};

// The user ended a pending call (Esc or a close request): nothing is asked,
// the operation in progress stops where it is.
class ECallAborted : public std::runtime_error {
public:
    ECallAborted()
        : std::runtime_error("The call to the tracking server was ended by the user")
    {
    }
};
