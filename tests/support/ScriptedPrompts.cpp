/*
 * Takes the place of the program's dialogs while an object of the class lives: the constructor
 * installs it as the Prompts backend and the destructor puts back the one before, so nested
 * objects have to go in reverse order of their making. Each call is recorded first and then
 * answered from the lists the test filled, which are used up from the front.
 */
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

// Keeps openFiles, saveFiles, actionsToPress and onBox as they are.
void ScriptedPrompts::clear()
{
    boxes.clear();
    fileRequests.clear();
    answers.clear();
}

Prompts::Answer ScriptedPrompts::message(const QString& text, Prompts::Icon icon, Prompts::Buttons buttons)
{
    boxes.append({text, icon, buttons, QStringList()});
    // The answer is this box's before anything the callback shows takes one.
    Prompts::Answer answer = Prompts::Answer::Cancel;
    if (!answers.isEmpty())
        answer = answers.takeFirst();
    else if (buttons == Prompts::Buttons::Ok)
        answer = Prompts::Answer::Ok;
    else if (buttons == Prompts::Buttons::YesNo)
        answer = Prompts::Answer::No;
    if (onBox) {
        // A copy, because the callback may show another box or call clear(), and either can
        // invalidate a reference into boxes.
        const Box box = boxes.last();
        onBox(box);
    }
    return answer;
}

int ScriptedPrompts::report(const Prompts::Report& r)
{
    boxes.append({r.text(), r.icon, Prompts::Buttons::Ok, r.actions});
    const Prompts::Answer scripted = answers.isEmpty() ? Prompts::Answer::Ok : answers.takeFirst();
    // -1 stands for OK, otherwise this is the index of the action: with actions A and B, and B
    // named next, Action gives 1. A name not in the list also gives -1.
    int answer = -1;
    if (scripted == Prompts::Answer::Action && !r.actions.isEmpty())
        answer = actionsToPress.isEmpty() ? 0 : int(r.actions.indexOf(actionsToPress.takeFirst()));
    if (onBox) {
        const Box box = boxes.last();
        onBox(box);
    }
    return answer;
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
