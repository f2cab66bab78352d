#pragma once

#include <QPlainTextEdit>

// A multi-line text box whose text, like every memo of the program, uses
// CR LF line breaks.
class TMemo : public QPlainTextEdit
{
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;

    QString Text() const;
    void SetText(const QString& text);
};
