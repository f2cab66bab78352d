#pragma once

#include <QString>

#include <stdexcept>

// An error that reaches the user: its message is shown as it stands in the
// application's error box, so it is written for the user, in their language.
class AppError : public std::runtime_error
{
public:
    explicit AppError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};
