#pragma once

#include "sheet/print/PageRenderer.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace sheet {

// The link's own options: title, header and footer texts, gridlines, headings,
// grey shading, scale, print order and its date, time and page number formats.
class DesignerDialog : public QDialog
{
    Q_OBJECT
public:
    DesignerDialog(const PrintOptions &options, QWidget *parent = nullptr);
    PrintOptions options() const;

private:
    QLineEdit *line(const QString &name, const QString &text);

    PrintOptions m_options;
    QLineEdit *m_title;
    QLineEdit *m_header[3];
    QLineEdit *m_footer[3];
    QCheckBox *m_gridlines;
    QCheckBox *m_headings;
    QCheckBox *m_grayShading;
    QSpinBox *m_scale;
    QComboBox *m_order;
    QComboBox *m_pageNumbers;
    QLineEdit *m_dateFormat;
    QLineEdit *m_timeFormat;
};

} // namespace sheet
