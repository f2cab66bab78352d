/*
 * Builds the page setup form from a PrintOptions value and turns the edited form back into one.
 * The constructor copies the options and fills the widgets from them; options() lays the widgets'
 * values over that copy. OK, Preview and Print all accept the dialog and differ in the recorded
 * choice, so a caller runs exec() first and reads options() and choice() once it returns Accepted.
 */
#include "sheet/print/PageSetupDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace sheet {

namespace {
QDoubleSpinBox *inches(const QString &name, double value, QWidget *parent)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setObjectName(name);
    // The box limits what options() can return: a margin of 12 comes back as 10, and 0.126 is
    // rounded to 0.13.
    box->setRange(0, 10);
    box->setDecimals(2);
    box->setSingleStep(0.1);
    box->setSuffix(u" in"_s);
    box->setValue(value);
    return box;
}
} // namespace

PageSetupDialog::PageSetupDialog(const PrintOptions &options, QWidget *parent)
    : QDialog(parent), m_options(options)
{
    setObjectName(u"PageSetupDialog"_s);
    setWindowTitle(u"페이지 설정"_s);
    auto *paperGroup = new QGroupBox(u"용지"_s, this);
    auto *paperForm = new QFormLayout(paperGroup);
    m_paper = new QComboBox(paperGroup);
    m_paper->setObjectName(u"paper"_s);
    for (QPageSize::PageSizeId id : {QPageSize::Letter, QPageSize::Legal, QPageSize::A4, QPageSize::A5,
                                     QPageSize::B5, QPageSize::Executive})
        m_paper->addItem(QPageSize::name(id), int(id));
    int i = m_paper->findData(int(options.pageSize.id()));
    // A paper outside the six listed, such as A3, gets its own entry. Without it the index would
    // stay -1, the box would show nothing and options() would find no paper id to read.
    if (i < 0) {
        m_paper->addItem(options.pageSize.name(), int(options.pageSize.id()));
        i = m_paper->count() - 1;
    }
    m_paper->setCurrentIndex(i);
    // Both radio buttons have paperGroup as parent, which makes Qt keep them exclusive. options()
    // depends on that, as it tests m_portrait alone.
    m_portrait = new QRadioButton(u"세로"_s, paperGroup);
    m_portrait->setObjectName(u"portrait"_s);
    m_landscape = new QRadioButton(u"가로"_s, paperGroup);
    m_landscape->setObjectName(u"landscape"_s);
    (options.orientation == QPageLayout::Portrait ? m_portrait : m_landscape)->setChecked(true);
    auto *orientation = new QHBoxLayout;
    orientation->addWidget(m_portrait);
    orientation->addWidget(m_landscape);
    paperForm->addRow(u"크기:"_s, m_paper);
    paperForm->addRow(u"방향:"_s, orientation);

    auto *marginGroup = new QGroupBox(u"여백"_s, this);
    auto *marginForm = new QFormLayout(marginGroup);
    const QMarginsF &m = options.margins;
    // Indexes 0 to 3 follow the argument order of QMarginsF (left, top, right, bottom); options()
    // passes them on in the same order.
    m_margins[0] = inches(u"marginLeft"_s, m.left(), marginGroup);
    m_margins[1] = inches(u"marginTop"_s, m.top(), marginGroup);
    m_margins[2] = inches(u"marginRight"_s, m.right(), marginGroup);
    m_margins[3] = inches(u"marginBottom"_s, m.bottom(), marginGroup);
    m_header = inches(u"headerHeight"_s, options.headerHeight, marginGroup);
    m_footer = inches(u"footerHeight"_s, options.footerHeight, marginGroup);
    marginForm->addRow(u"왼쪽:"_s, m_margins[0]);
    marginForm->addRow(u"위쪽:"_s, m_margins[1]);
    marginForm->addRow(u"오른쪽:"_s, m_margins[2]);
    marginForm->addRow(u"아래쪽:"_s, m_margins[3]);
    marginForm->addRow(u"머리글:"_s, m_header);
    marginForm->addRow(u"바닥글:"_s, m_footer);

    auto *buttons = new QDialogButtonBox(this);
    // Buttons with ActionRole do not make the button box emit accepted or rejected, so Preview and
    // Print need their own clicked connections below.
    QPushButton *preview = buttons->addButton(u"미리 보기(&V)"_s, QDialogButtonBox::ActionRole);
    preview->setObjectName(u"previewButton"_s);
    QPushButton *print = buttons->addButton(u"인쇄(&P)..."_s, QDialogButtonBox::ActionRole);
    print->setObjectName(u"printButton"_s);
    buttons->addButton(QDialogButtonBox::Ok)->setText(u"확인"_s);
    buttons->addButton(QDialogButtonBox::Cancel)->setText(u"취소"_s);
    // The choice is stored before accept() ends exec(). Cancel leaves it at Ok, so choice() tells
    // something only after an accepted dialog.
    connect(preview, &QPushButton::clicked, this, [this] { m_choice = Choice::Preview; accept(); });
    connect(print, &QPushButton::clicked, this, [this] { m_choice = Choice::Print; accept(); });
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { m_choice = Choice::Ok; accept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(paperGroup);
    layout->addWidget(marginGroup);
    layout->addWidget(buttons);
}

PrintOptions PageSetupDialog::options() const
{
    // Starting from the stored copy carries over what the form has no widget for, such as the
    // title, the scale and the header texts.
    PrintOptions o = m_options;
    o.pageSize = QPageSize(QPageSize::PageSizeId(m_paper->currentData().toInt()));
    o.orientation = m_portrait->isChecked() ? QPageLayout::Portrait : QPageLayout::Landscape;
    o.margins = QMarginsF(m_margins[0]->value(), m_margins[1]->value(), m_margins[2]->value(), m_margins[3]->value());
    o.headerHeight = m_header->value();
    o.footerHeight = m_footer->value();
    return o;
}

} // namespace sheet
