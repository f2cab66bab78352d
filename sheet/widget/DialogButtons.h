#pragma once

class QDialog;
class QDialogButtonBox;

namespace sheet {

// OK and Cancel in Korean, wired to the dialog's accept and reject: the one
// place the sheet's dialogs take their buttons from.
QDialogButtonBox *okCancelButtons(QDialog *dialog);

} // namespace sheet
