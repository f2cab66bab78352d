#pragma once

#include "platform/Prompts.h"

// Message boxes and file dialogs with real windows, in Korean.
class QtPrompts : public Prompts::Backend
{
public:
    Prompts::Answer message(const QString& text, Prompts::Icon icon, Prompts::Buttons buttons) override;
    int report(const Prompts::Report& r) override;
    QString openFileName(const Prompts::FileRequest& request) override;
    QString saveFileName(const Prompts::FileRequest& request) override;
};
