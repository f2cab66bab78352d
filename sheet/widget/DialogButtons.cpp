/*
 * Builds an OK and Cancel button box with Korean captions and connects it to a dialog. The dialog
 * is its parent and so deletes it; the caller still has to place it in a layout.
 */
#include "sheet/widget/DialogButtons.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace sheet {

QDialogButtonBox *okCancelButtons(QDialog *dialog)
{
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(u"확인"_s);
    buttons->button(QDialogButtonBox::Cancel)->setText(u"취소"_s);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

} // namespace sheet
