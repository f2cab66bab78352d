#pragma once

#include "sheet/model/CellFormat.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFontComboBox;
class QLineEdit;
class QTabWidget;

namespace sheet {

// Number format, alignment, font, border and fill of the selected cells. It opens
// on its first page with the format of the active cell; on OK only what the user
// changed is applied, so cells of the selection keep their other differences.
class FormatCellsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FormatCellsDialog(const CellFormat &current, QWidget *parent = nullptr);

    QTabWidget *pages() const { return m_pages; }
    // Applies the user's changes to a cell's format.
    void applyTo(CellFormat &format) const;
    bool changesAnything() const;

private:
    struct Values {
        QString numberFormat;
        int horizontal, vertical;
        bool wrap;
        QString fontName;
        double fontSize;
        bool bold, italic, underline, strikeOut;
        Rgb fontColor, fillColor;
        int border[4];
        Rgb borderColor;
    };
    Values values() const;

    QTabWidget *m_pages;
    QComboBox *m_numberFormat;
    QComboBox *m_horizontal;
    QComboBox *m_vertical;
    QCheckBox *m_wrap;
    QFontComboBox *m_fontName;
    QDoubleSpinBox *m_fontSize;
    QCheckBox *m_bold, *m_italic, *m_underline, *m_strikeOut;
    QComboBox *m_fontColor;
    QComboBox *m_border[4];
    QComboBox *m_borderColor;
    QComboBox *m_fill;
    Values m_initial;
};

} // namespace sheet
