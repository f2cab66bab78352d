/*
 * Holds the look and preview settings shared by the printing dialogs and turns the look into a Qt
 * style sheet. The setters store a value, and those for the look also emit lookChanged();
 * applyLook() then puts the sheet for the current state on a dialog. The native style overrides
 * the chosen kind.
 */
#include "sheet/print/PrintingController.h"

#include <QWidget>

#include <atomic>

using namespace Qt::StringLiterals;

namespace sheet {

namespace {
// Kept outside the controller object and atomic, so the static accessors need neither an instance
// nor a lock.
std::atomic<bool> g_antiAliasing{false};
}

// The static local is constructed on the first call, and C++ makes that construction thread-safe.
// The private constructor keeps other code from making a second controller.
PrintingController &PrintingController::instance()
{
    static PrintingController controller;
    return controller;
}

// The kind is stored even while the native style is on, but shows in styleSheet() only after
// setNativeStyle(false). The signal is emitted even if the kind is unchanged.
void PrintingController::setKind(Kind kind)
{
    m_kind = kind;
    emit lookChanged();
}

void PrintingController::setNativeStyle(bool on)
{
    m_native = on;
    emit lookChanged();
}

QStringList PrintingController::previewStyles() { return {u"Standard"_s, u"Single Page"_s}; }

bool PrintingController::setCurrentPreviewStyle(const QString &name)
{
    // The match is exact and case-sensitive: "single page" is refused and the current style stays.
    // ReportLink::preview() compares against "Standard", so renaming a style means changing both
    // places.
    if (!previewStyles().contains(name))
        return false;
    m_previewStyle = name;
    return true;
}

bool PrintingController::imageAntiAliasing() { return g_antiAliasing.load(); }
void PrintingController::setImageAntiAliasing(bool on) { g_antiAliasing.store(on); }

QString PrintingController::styleSheet() const
{
    if (m_native)
        return {};
    switch (m_kind) {
    case Kind::Flat:
        // The adjacent literals join into one string before the _s suffix applies, so the suffix
        // stands once, after the last piece.
        return u"QDialog { background: #f0f0f0; }"
               u"QPushButton, QToolButton { background: #f0f0f0; border: 1px solid #808080; padding: 3px 12px; }"
               u"QPushButton:pressed, QToolButton:pressed { background: #d8d8d8; }"
               u"QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox { border: 1px solid #808080; background: white; }"_s;
    case Kind::Standard:
        return u"QDialog { background: #d4d0c8; }"
               u"QPushButton, QToolButton { background: #d4d0c8; border: 2px outset #ffffff; padding: 3px 12px; }"
               u"QPushButton:pressed, QToolButton:pressed { border-style: inset; }"
               u"QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox { border: 2px inset #808080; background: white; }"_s;
    case Kind::UltraFlat:
        return u"QDialog { background: #f7f7f7; }"
               u"QPushButton, QToolButton { background: #f7f7f7; border: 1px solid #b0b0b0; padding: 3px 12px; }"
               u"QPushButton:hover, QToolButton:hover { background: #c1d2ee; border-color: #316ac5; }"
               u"QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox { border: 1px solid #b0b0b0; background: white; }"_s;
    case Kind::Office11:
        return u"QDialog { background: #e3effd; }"
               u"QPushButton, QToolButton { border: 1px solid #7da2ce; border-radius: 2px; padding: 3px 12px;"
               u" background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #c4dafa); }"
               u"QPushButton:hover, QToolButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
               u" stop:0 #fff4cc, stop:1 #ffd58d); border-color: #000080; }"
               u"QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox { border: 1px solid #7f9db9; background: white; }"_s;
    }
    // Reached only if m_kind holds a value outside the enumerators; such a kind gets no styling.
    return {};
}

void PrintingController::applyLook(QWidget *dialog) const
{
    // An inactive controller leaves the dialog's own style sheet alone, whereas an active one with
    // the native style sets an empty sheet and so clears an earlier one.
    if (!m_active || !dialog)
        return;
    dialog->setStyleSheet(styleSheet());
}

} // namespace sheet
