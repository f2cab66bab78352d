#include "ui/widgets/Memo.h"

using namespace Qt::StringLiterals;

QString TMemo::Text() const
{
    QString text = toPlainText();
    text.replace(u'\n', u"\r\n"_s);
    return text;
}

void TMemo::SetText(const QString& text)
{
    QString plain = text;
    plain.replace(u"\r\n"_s, u"\n"_s);
    setPlainText(plain);
}
