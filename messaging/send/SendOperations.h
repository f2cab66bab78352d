#pragma once

#include <QString>

class TDM;

// The text of the message box a send was started from.
class TTextSource
{
public:
    virtual ~TTextSource() = default;
    virtual QString Text() const = 0;
};

// What the send operations need of the main window.
class TSendView
{
public:
    virtual ~TSendView() = default;
    // The remaining count in the top bar, e.g. "12 건".
    virtual void ShowBalance(const QString& text) = 0;
    // The composition buffer: the body of the message being sent.
    virtual void SetComposition(const QString& text) = 0;
};

// The organisation's balance as the window shows it, and the body of a message.
class TSendOperations
{
public:
    TSendOperations(TDM& dm, TSendView& view);

    // Reads the organisation's remaining count, shows it and returns it (0
    // when there is none).
    int RefreshBalance(const QString& churchCode);

    // "12 건", and the units owed beside it: "0 건 (미차감 1건)".
    static QString BalanceText(int balance, int owed);

    // The body sent for a message text: the text, then the reply line.
    static QString ComposeBody(const QString& text, const QString& replyNumber);

private:
    TDM& m_dm;
    TSendView& m_view;
};
