#pragma once

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

// Acts on the next modal dialog once it is up, then leaves it by OK or Cancel.
template <class D>
void onNextDialog(std::function<void(D &)> act, bool ok, bool *seen)
{
    QTimer::singleShot(0, qApp, [=] {
        auto *dialog = qobject_cast<D *>(QApplication::activeModalWidget());
        if (!dialog)
            return; // the test fails on *seen
        *seen = true;
        act(*dialog);
        auto *buttons = dialog->template findChild<QDialogButtonBox *>();
        buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
}
