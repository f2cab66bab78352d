/*
 * Builds a tabbed form over a set of print options and reads it back as a new set. The constructor
 * copies the options it is given and fills the widgets from them; options() starts from that copy
 * and overwrites just the fields that have a widget. The caller's object is not written to, so a
 * caller has to ask options() for the result.
 */
#include "sheet/print/DesignerDialog.h"

#include "sheet/widget/DialogButtons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace sheet {

// The dialog is only the first parent: adding the edit to a form layout moves it to that layout's
// page. The object name lets the field be found with findChild.
QLineEdit *DesignerDialog::line(const QString &name, const QString &text)
{
    auto *edit = new QLineEdit(text, this);
    edit->setObjectName(name);
    return edit;
}

DesignerDialog::DesignerDialog(const PrintOptions &o, QWidget *parent) : QDialog(parent), m_options(o)
{
    setObjectName(u"PrintingDesignerDialog"_s);
    setWindowTitle(u"인쇄 디자이너"_s);
    auto *pages = new QTabWidget(this);

    auto *texts = new QWidget;
    auto *textForm = new QFormLayout(texts);
    m_title = line(u"title"_s, o.title);
    textForm->addRow(u"제목:"_s, m_title);
    // These parts build object names such as "headerLeft" and stay apart from the labels shown.
    // Index 0, 1, 2 means left, center, right in each of these arrays, and options() reads the
    // fields back by the same index.
    const QString sides[3] = {u"Left"_s, u"Center"_s, u"Right"_s};
    const QString sideNames[3] = {u"왼쪽"_s, u"가운데"_s, u"오른쪽"_s};
    const QString headers[3] = {o.headerLeft, o.headerCenter, o.headerRight};
    const QString footers[3] = {o.footerLeft, o.footerCenter, o.footerRight};
    for (int i = 0; i < 3; ++i) {
        m_header[i] = line(u"header"_s + sides[i], headers[i]);
        textForm->addRow(u"머리글 "_s + sideNames[i] + u':', m_header[i]);
    }
    for (int i = 0; i < 3; ++i) {
        m_footer[i] = line(u"footer"_s + sides[i], footers[i]);
        textForm->addRow(u"바닥글 "_s + sideNames[i] + u':', m_footer[i]);
    }
    // These are the placeholders that PageRenderer::expand replaces; the two lists have to change
    // together.
    auto *hint = new QLabel(u"[Page #], [Pages #], [Date], [Time], [Sheet]"_s, texts);
    hint->setEnabled(false);
    textForm->addRow(hint);
    pages->addTab(texts, u"머리글/바닥글"_s);

    auto *sheetPage = new QWidget;
    auto *sheetForm = new QFormLayout(sheetPage);
    m_gridlines = new QCheckBox(u"눈금선"_s, sheetPage);
    m_gridlines->setObjectName(u"gridlines"_s);
    m_gridlines->setChecked(o.gridlines);
    m_headings = new QCheckBox(u"행/열 머리글"_s, sheetPage);
    m_headings->setObjectName(u"headings"_s);
    m_headings->setChecked(o.headings);
    m_grayShading = new QCheckBox(u"회색 음영 인쇄"_s, sheetPage);
    m_grayShading->setObjectName(u"grayShading"_s);
    m_grayShading->setChecked(o.grayShading);
    m_scale = new QSpinBox(sheetPage);
    m_scale->setObjectName(u"scale"_s);
    // The range has to come before the value: a new spin box stops at 99, so 150 set first would
    // be cut. A value outside 10 to 400 opens at the nearer limit, the same limits PageRenderer
    // applies.
    m_scale->setRange(10, 400);
    m_scale->setSuffix(u" %"_s);
    m_scale->setValue(o.scalePercent);
    m_order = new QComboBox(sheetPage);
    m_order->setObjectName(u"printOrder"_s);
    // The item's position is cast to and from PrintOptions::Order, so the items must stay in the
    // order of the enum's values.
    m_order->addItems({u"행 우선(아래로, 다음 오른쪽)"_s, u"열 우선(오른쪽으로, 다음 아래)"_s});
    m_order->setCurrentIndex(int(o.order));
    sheetForm->addRow(m_gridlines);
    sheetForm->addRow(m_headings);
    sheetForm->addRow(m_grayShading);
    sheetForm->addRow(u"배율:"_s, m_scale);
    sheetForm->addRow(u"페이지 순서:"_s, m_order);
    pages->addTab(sheetPage, u"시트"_s);

    auto *formats = new QWidget;
    auto *formatForm = new QFormLayout(formats);
    m_pageNumbers = new QComboBox(formats);
    m_pageNumbers->setObjectName(u"pageNumbers"_s);
    // Position stands for the PrintOptions::PageNumbers value here too; a new style needs its item
    // at the matching place.
    m_pageNumbers->addItems({u"1, 2, 3"_s, u"i, ii, iii"_s, u"I, II, III"_s, u"a, b, c"_s, u"A, B, C"_s});
    m_pageNumbers->setCurrentIndex(int(o.pageNumbers));
    m_dateFormat = line(u"dateFormat"_s, o.dateFormat);
    m_timeFormat = line(u"timeFormat"_s, o.timeFormat);
    formatForm->addRow(u"쪽 번호:"_s, m_pageNumbers);
    formatForm->addRow(u"날짜 형식:"_s, m_dateFormat);
    formatForm->addRow(u"시간 형식:"_s, m_timeFormat);
    pages->addTab(formats, u"형식"_s);

    QDialogButtonBox *buttons = okCancelButtons(this);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(pages);
    layout->addWidget(buttons);
}

PrintOptions DesignerDialog::options() const
{
    // Starting from the copy keeps settings that have no widget here, such as page size and
    // margins.
    PrintOptions o = m_options;
    o.title = m_title->text();
    o.headerLeft = m_header[0]->text();
    o.headerCenter = m_header[1]->text();
    o.headerRight = m_header[2]->text();
    o.footerLeft = m_footer[0]->text();
    o.footerCenter = m_footer[1]->text();
    o.footerRight = m_footer[2]->text();
    o.gridlines = m_gridlines->isChecked();
    o.headings = m_headings->isChecked();
    o.grayShading = m_grayShading->isChecked();
    o.scalePercent = m_scale->value();
    o.order = PrintOptions::Order(m_order->currentIndex());
    o.pageNumbers = PrintOptions::PageNumbers(m_pageNumbers->currentIndex());
    // A cleared format field falls back to the format the dialog was opened with, while a cleared
    // title, header or footer is taken as empty.
    o.dateFormat = m_dateFormat->text().isEmpty() ? m_options.dateFormat : m_dateFormat->text();
    o.timeFormat = m_timeFormat->text().isEmpty() ? m_options.timeFormat : m_timeFormat->text();
    return o;
}

} // namespace sheet
