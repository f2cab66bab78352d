#pragma once

#include "platform/AppError.h"
#include "platform/Prompts.h"

#include <exception>
#include <utility>

// Runs one user command. An error that escapes it stops the command there and
// is shown in the application's error box; the window stays usable.
// Returns false when the command ended in an error.
template <class F>
bool guarded(F&& command) noexcept
{
    try {
        std::forward<F>(command)();
        return true;
    } catch (const AppError& e) {
        Prompts::errorBox(e.message());
    } catch (const std::exception& e) {
        Prompts::errorBox(QString::fromUtf8(e.what()));
    } catch (...) {
        Prompts::errorBox(QStringLiteral("알 수 없는 오류가 발생했습니다."));
    }
    return false;
}
