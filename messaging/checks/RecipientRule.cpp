#include "messaging/checks/RecipientRule.h"

#include "platform/AppError.h"

using namespace Qt::StringLiterals;

bool RecipientRule::IsRecipientNumber(const std::optional<QString>& number)
{
    return number && number->size() > 8;
}

bool RecipientRule::NumberTailReads(const QString& number)
{
    const QString tail = number.right(4);
    qsizetype i = 0;
    while (i < tail.size() && tail.at(i) == u' ')
        ++i;
    if (i < tail.size() && (tail.at(i) == u'+' || tail.at(i) == u'-'))
        ++i;
    bool ok = i < tail.size();
    for (; i < tail.size(); ++i)
        ok = ok && tail.at(i) >= u'0' && tail.at(i) <= u'9';
    return ok;
}

void RecipientRule::CheckNumberTail(const QString& number)
{
    if (!NumberTailReads(number))
        throw AppError(u"'%1' is not a valid integer value"_s.arg(number.right(4)));
}
