#pragma once

class QWidget;
namespace Ui {
class TSpreadSheetFormContent;
}

// The main window's colours, fonts and button faces, in one place.
void ApplyMainLook(Ui::TSpreadSheetFormContent& controls);
// Every input control of the window has a name a screen reader can say, and
// the sheet's view (`sheetView`) its place in the Tab order.
void NameMainInputs(Ui::TSpreadSheetFormContent& controls, QWidget* sheetView);
