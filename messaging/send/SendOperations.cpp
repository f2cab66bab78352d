#include "messaging/send/SendOperations.h"

#include "data/DataModule.h"
#include "messaging/books/SendLedger.h"
#include "platform/AppError.h"

using namespace Qt::StringLiterals;

TSendOperations::TSendOperations(TDM& dm, TSendView& view) : m_dm(dm), m_view(view) {}

int TSendOperations::RefreshBalance(const QString& churchCode)
{
    const int count = TSendLedger::ReadBalance(*m_dm.Query2, churchCode);
    int owed = 0;
    try {
        TSendLedger ledger(*m_dm.Connection1, churchCode);
        owed = ledger.ReadOwed();
    } catch (const AppError&) {
        // Without the journal nothing is owed; the count alone is shown.
    }
    m_view.ShowBalance(BalanceText(count, owed));
    return count;
}

QString TSendOperations::BalanceText(int balance, int owed)
{
    const QString text = QString::number(balance) + u" 건"_s;
    return owed > 0 ? text + u" (미차감 %1건)"_s.arg(owed) : text;
}

QString TSendOperations::ComposeBody(const QString& text, const QString& replyNumber)
{
    const QString replyLine = u"회신번호: "_s + replyNumber;
    if (text.isEmpty() || text.endsWith(u'\n') || text.endsWith(u'\r'))
        return text + replyLine + u"\r\n"_s;
    return text + u"\r\n"_s + replyLine;
}
