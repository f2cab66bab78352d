#pragma once

namespace Ui {
class TSpreadSheetFormContent;
}

// The main window's colours, fonts and button faces, in one place.
void ApplyMainLook(Ui::TSpreadSheetFormContent& controls);
