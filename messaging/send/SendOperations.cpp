#include "messaging/send/SendOperations.h"

#include "data/DataModule.h"
#include "messaging/books/SendLedger.h"

using namespace Qt::StringLiterals;

TSendOperations::TSendOperations(TDM& dm, TSendView& view) : m_dm(dm), m_view(view) {}

int TSendOperations::RefreshBalance(const QString& churchCode)
{
    const int count = TSendLedger::ReadBalance(*m_dm.Query2, churchCode);
    m_view.ShowBalance(QString::number(count) + u" 건"_s);
    return count;
}

QString TSendOperations::ComposeBody(const QString& text, const QString& replyNumber)
{
    const QString replyLine = u"회신번호: "_s + replyNumber;
    if (text.isEmpty() || text.endsWith(u'\n') || text.endsWith(u'\r'))
        return text + replyLine + u"\r\n"_s;
    return text + u"\r\n"_s + replyLine;
}
