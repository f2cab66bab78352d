/*
 * Derives accessible names from visible captions: nameControls passes label and button texts
 * through plainCaption and sets the result on widgets whose name is still empty.
 */
#include "sheet/widget/ControlNames.h"

#include <QAbstractButton>
#include <QLabel>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace sheet {

QString plainCaption(const QString &caption)
{
    static const QRegularExpression keyInParentheses(u"\\(&[^&]\\)"_s);
    QString text = caption;
    // The whole "(&N)" goes first, or the loop below would leave "(N)". That loop steps past the
    // character after a removed ampersand, so "A&&B" becomes "A&B".
    text.remove(keyInParentheses);
    // A key marked inside a word ("&Find"); "&&" is a real ampersand.
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == u'&')
            text.remove(i, 1);
    text = text.trimmed();
    if (text.endsWith(u':'))
        text.chop(1);
    return text.trimmed();
}

void nameControls(QWidget *root)
{
    for (QLabel *label : root->findChildren<QLabel *>())
        if (QWidget *buddy = label->buddy(); buddy && buddy->accessibleName().isEmpty())
            buddy->setAccessibleName(plainCaption(label->text()));
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>())
        if (button->accessibleName().isEmpty() && !button->text().isEmpty())
            button->setAccessibleName(plainCaption(button->text()));
}

} // namespace sheet
