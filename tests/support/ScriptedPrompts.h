#pragma once

#include "platform/Prompts.h"

#include <QList>
#include <QStringList>

#include <functional>

// Records every box the program shows and answers from a script, so that
// tests see exactly what a user would see.
class ScriptedPrompts : public Prompts::Backend
{
public:
    struct Box
    {
        QString text;
        Prompts::Icon icon;
        Prompts::Buttons buttons;
        QStringList actions; // a report's buttons beside OK
    };

    ScriptedPrompts();
    ~ScriptedPrompts() override;

    // Answers for the next boxes, in order. Without one, a box with an OK
    // button is answered OK and any other box Cancel or No.
    QList<Prompts::Answer> answers;
    // File names for the next open and save dialogs; an empty one cancels.
    QStringList openFiles;
    QStringList saveFiles;

    QList<Box> boxes;
    QList<Prompts::FileRequest> fileRequests;
    // Called after a box is recorded, before it returns (e.g. to act meanwhile).
    std::function<void(const Box&)> onBox;

    QStringList texts() const;
    void clear();

    Prompts::Answer message(const QString& text, Prompts::Icon icon, Prompts::Buttons buttons) override;
    // Recorded as a box of the whole text with an OK button and the actions;
    // answered from the script: Action presses the action named next in
    // `actionsToPress` (else the first), anything else OK.
    int report(const Prompts::Report& r) override;
    QStringList actionsToPress;
    QString openFileName(const Prompts::FileRequest& request) override;
    QString saveFileName(const Prompts::FileRequest& request) override;

private:
    Prompts::Backend* m_previous;
};

const char* iconName(Prompts::Icon icon);
