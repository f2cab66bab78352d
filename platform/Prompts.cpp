/*
 * Forwards each prompt to the backend installed last, so replacing one pointer redirects all boxes
 * and dialogs. The pointer starts null, so setBackend must run before the first prompt.
 */
#include "platform/Prompts.h"

#include <QtGlobal>

namespace {
// Nothing here deletes the backend; whoever installs it keeps it alive while prompts can be shown.
Prompts::Backend* g_backend = nullptr;

Prompts::Backend& current()
{
    Q_ASSERT_X(g_backend, "Prompts", "no prompts backend installed");
    return *g_backend;
}
} // namespace

namespace Prompts {

QString Report::text() const
{
    return details.isEmpty() ? summary : summary + QStringLiteral("\r\n\r\n") + details;
}

// The actions of the report are not offered here, so the answer is the one for OK.
int Backend::report(const Report& r)
{
    message(r.text(), r.icon, Buttons::Ok);
    return -1;
}

int report(const Report& r) { return current().report(r); }

void setBackend(Backend* backend) { g_backend = backend; }
Backend* backend() { return g_backend; }

Answer message(const QString& text, Icon icon, Buttons buttons)
{
    return current().message(text, icon, buttons);
}

void errorBox(const QString& text) { current().message(text, Icon::Error, Buttons::Ok); }

QString openFileName(const FileRequest& request) { return current().openFileName(request); }
QString saveFileName(const FileRequest& request) { return current().saveFileName(request); }

} // namespace Prompts
