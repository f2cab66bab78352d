#include "ScriptedPrompts.h"

ScriptedPrompts::ScriptedPrompts() : m_previous(Prompts::backend()) { Prompts::setBackend(this); }

ScriptedPrompts::~ScriptedPrompts() { Prompts::setBackend(m_previous); }

QStringList ScriptedPrompts::texts() const
{
    QStringList list;
    for (const Box& b : boxes)
        list.append(b.text);
    return list;
}

void ScriptedPrompts::clear()
{
    boxes.clear();
    fileRequests.clear();
    answers.clear();
}

Prompts::Answer ScriptedPrompts::message(const QString& text, Prompts::Icon icon, Prompts::Buttons buttons)
{
    boxes.append({text, icon, buttons});
    if (onBox)
        onBox(boxes.last());
    if (!answers.isEmpty())
        return answers.takeFirst();
    switch (buttons) {
    case Prompts::Buttons::Ok:
        return Prompts::Answer::Ok;
    case Prompts::Buttons::OkCancel:
        return Prompts::Answer::Cancel;
    case Prompts::Buttons::YesNo:
        return Prompts::Answer::No;
    }
    return Prompts::Answer::Cancel;
}

QString ScriptedPrompts::openFileName(const Prompts::FileRequest& request)
{
    fileRequests.append(request);
    return openFiles.isEmpty() ? QString() : openFiles.takeFirst();
}

QString ScriptedPrompts::saveFileName(const Prompts::FileRequest& request)
{
    fileRequests.append(request);
    return saveFiles.isEmpty() ? QString() : saveFiles.takeFirst();
}

const char* iconName(Prompts::Icon icon)
{
    switch (icon) {
    case Prompts::Icon::Information:
        return "information";
    case Prompts::Icon::Warning:
        return "warning";
    case Prompts::Icon::Error:
        return "error";
    case Prompts::Icon::Question:
        return "question";
    }
    return "?";
}
