#include "platform/QtPrompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

using namespace Qt::StringLiterals;
using Prompts::Answer;
using Prompts::Buttons;
using Prompts::Icon;

Answer QtPrompts::message(const QString& text, Icon icon, Buttons buttons)
{
    QMessageBox box(QApplication::activeWindow());
    box.setText(text);
    box.setTextFormat(Qt::PlainText);
    switch (icon) {
    case Icon::Information:
        box.setIcon(QMessageBox::Information);
        box.setWindowTitle(u"알림"_s);
        break;
    case Icon::Warning:
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(u"경고"_s);
        break;
    case Icon::Error:
        box.setIcon(QMessageBox::Critical);
        box.setWindowTitle(u"오류"_s);
        break;
    case Icon::Question:
        box.setIcon(QMessageBox::Question);
        box.setWindowTitle(u"확인"_s);
        break;
    }
    QAbstractButton* yes = nullptr;
    QAbstractButton* ok = nullptr;
    switch (buttons) {
    case Buttons::Ok:
        ok = box.addButton(u"확인"_s, QMessageBox::AcceptRole);
        box.setEscapeButton(ok);
        break;
    case Buttons::OkCancel:
        ok = box.addButton(u"확인"_s, QMessageBox::AcceptRole);
        box.setEscapeButton(box.addButton(u"취소"_s, QMessageBox::RejectRole));
        break;
    case Buttons::YesNo:
        yes = box.addButton(u"예"_s, QMessageBox::YesRole);
        box.setEscapeButton(box.addButton(u"아니요"_s, QMessageBox::NoRole));
        break;
    }
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    switch (buttons) {
    case Buttons::Ok:
        return Answer::Ok;
    case Buttons::OkCancel:
        return clicked == ok ? Answer::Ok : Answer::Cancel;
    case Buttons::YesNo:
        return clicked == yes ? Answer::Yes : Answer::No;
    }
    return Answer::Cancel;
}

QString QtPrompts::openFileName(const Prompts::FileRequest& request)
{
    return QFileDialog::getOpenFileName(QApplication::activeWindow(), request.caption, request.initialPath,
                                        request.filter);
}

QString QtPrompts::saveFileName(const Prompts::FileRequest& request)
{
    QFileDialog dialog(QApplication::activeWindow(), request.caption, request.initialPath, request.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}
