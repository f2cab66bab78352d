#pragma once

#include "sheet/print/PageRenderer.h"

#include <QDialog>

class QComboBox;
class QDoubleSpinBox;
class QRadioButton;

namespace sheet {

// Paper, orientation, margins and the header and footer heights of a printout
// (Qt's page setup has no header or footer), left through OK, Preview or Print.
class PageSetupDialog : public QDialog
{
    Q_OBJECT
public:
    enum class Choice { Ok, Preview, Print };
    PageSetupDialog(const PrintOptions &options, QWidget *parent = nullptr);

    PrintOptions options() const;
    Choice choice() const { return m_choice; }

private:
    PrintOptions m_options;
    Choice m_choice = Choice::Ok;
    QComboBox *m_paper;
    QRadioButton *m_portrait;
    QRadioButton *m_landscape;
    QDoubleSpinBox *m_margins[4];
    QDoubleSpinBox *m_header;
    QDoubleSpinBox *m_footer;
};

} // namespace sheet
