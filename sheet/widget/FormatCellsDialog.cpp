/*
 * Shows a cell format as five pages of controls and writes back only the differences. The
 * constructor fills the controls from the given format and, as its last step, stores what they
 * show in m_initial through values(). changesAnything and applyTo read the controls again and
 * compare with that snapshot, so both judge a change by what the controls show, not by the format
 * itself. applyTo can therefore run on many cells, each keeping whatever the user left alone.
 */
#include "sheet/widget/FormatCellsDialog.h"

#include "sheet/widget/DialogButtons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace sheet {

namespace {
struct NamedColor {
    const char16_t *name;
    Rgb rgb;
};
// The automatic colour must stay first: the fill page renames item 0 to its own wording for no
// fill.
constexpr NamedColor Colors[] = {
    {u"자동", AutomaticColor},       {u"검정", 0xFF000000}, {u"흰색", 0xFFFFFFFF},
    {u"빨강", 0xFFFF0000},           {u"초록", 0xFF008000}, {u"파랑", 0xFF0000FF},
    {u"노랑", 0xFFFFFF00},           {u"주황", 0xFFFFA500}, {u"회색 25%", 0xFFC0C0C0},
    {u"회색 50%", 0xFF808080},       {u"연한 파랑", 0xFFDDEBF7}, {u"연한 초록", 0xFFE2EFDA},
};

QComboBox *colorBox(const QString &objectName, Rgb current, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(objectName);
    for (const NamedColor &c : Colors) {
        // The swatch is 12 by 12 in logical pixels: at a ratio of 1.5 it holds 18 by 18 device
        // pixels, which keeps it sharp.
        const qreal dpr = box->devicePixelRatioF();
        QPixmap swatch(QSize(12, 12) * dpr);
        swatch.setDevicePixelRatio(dpr);
        swatch.fill(c.rgb == AutomaticColor ? QColor(Qt::transparent) : QColor::fromRgba(c.rgb));
        box->addItem(QIcon(swatch), QString::fromUtf16(c.name), c.rgb);
    }
    int i = box->findData(current);
    if (i < 0) { // a colour from a file that the list lacks keeps its place
        box->addItem(QColor::fromRgba(current).name(), current);
        i = box->count() - 1;
    }
    box->setCurrentIndex(i);
    return box;
}

// Reads the value kept with the current item, so a colour added for a file comes back exactly,
// even though its caption shows only red, green and blue.
Rgb colorOf(const QComboBox *box) { return box->currentData().value<Rgb>(); }
} // namespace

FormatCellsDialog::FormatCellsDialog(const CellFormat &f, QWidget *parent) : QDialog(parent)
{
    setObjectName(u"FormatCellsDialog"_s);
    setWindowTitle(u"셀 서식"_s);
    m_pages = new QTabWidget(this);

    auto *number = new QWidget;
    auto *numberForm = new QFormLayout(number);
    m_numberFormat = new QComboBox(number);
    m_numberFormat->setObjectName(u"numberFormat"_s);
    m_numberFormat->setEditable(true);
    m_numberFormat->addItems({u"General"_s, u"0"_s, u"0.00"_s, u"#,##0"_s, u"#,##0.00"_s, u"0%"_s,
                              u"0.00%"_s, u"0.00E+00"_s, u"yyyy-mm-dd"_s, u"yyyy-mm-dd hh:mm"_s,
                              u"hh:mm:ss"_s, u"@"_s});
    // The box is editable, so a format missing from the list still shows and can be typed.
    m_numberFormat->setCurrentText(f.numberFormat());
    numberForm->addRow(u"표시 형식:"_s, m_numberFormat);
    m_pages->addTab(number, u"표시 형식"_s);

    auto *align = new QWidget;
    auto *alignForm = new QFormLayout(align);
    m_horizontal = new QComboBox(align);
    m_horizontal->setObjectName(u"horizontalAlignment"_s);
    m_horizontal->addItems({u"일반"_s, u"왼쪽"_s, u"가운데"_s, u"오른쪽"_s, u"채우기"_s, u"양쪽 맞춤"_s,
                            u"선택 영역의 가운데로"_s});
    // The enum value serves as the index, and applyTo casts it back, so the items must stand in
    // the order of HorizontalAlignment. The vertical box and the border styles work the same way.
    m_horizontal->setCurrentIndex(int(f.horizontalAlignment()));
    m_vertical = new QComboBox(align);
    m_vertical->setObjectName(u"verticalAlignment"_s);
    m_vertical->addItems({u"아래쪽"_s, u"가운데"_s, u"위쪽"_s, u"양쪽 맞춤"_s});
    m_vertical->setCurrentIndex(int(f.verticalAlignment()));
    m_wrap = new QCheckBox(u"텍스트 줄 바꿈"_s, align);
    m_wrap->setObjectName(u"wrapText"_s);
    m_wrap->setChecked(f.wrapText());
    alignForm->addRow(u"가로:"_s, m_horizontal);
    alignForm->addRow(u"세로:"_s, m_vertical);
    alignForm->addRow(m_wrap);
    m_pages->addTab(align, u"맞춤"_s);

    auto *font = new QWidget;
    auto *fontForm = new QFormLayout(font);
    m_fontName = new QFontComboBox(font);
    m_fontName->setObjectName(u"fontName"_s);
    m_fontName->setEditable(true);
    m_fontName->setCurrentText(f.fontName());
    m_fontSize = new QDoubleSpinBox(font);
    m_fontSize->setObjectName(u"fontSize"_s);
    // 0 is the minimum and so appears as the special text set below; applyTo passes it on as plain
    // 0.
    m_fontSize->setRange(0, 409);
    m_fontSize->setDecimals(1);
    m_fontSize->setSpecialValueText(u"기본"_s);
    // The box rounds to one decimal, so 10.26 shows as 10.3. The snapshot is taken from the box,
    // and the rounding alone does not count as a change.
    m_fontSize->setValue(f.fontSize());
    m_bold = new QCheckBox(u"굵게"_s, font);
    m_bold->setObjectName(u"bold"_s);
    m_bold->setChecked(f.bold());
    m_italic = new QCheckBox(u"기울임꼴"_s, font);
    m_italic->setObjectName(u"italic"_s);
    m_italic->setChecked(f.italic());
    m_underline = new QCheckBox(u"밑줄"_s, font);
    m_underline->setObjectName(u"underline"_s);
    m_underline->setChecked(f.underline());
    m_strikeOut = new QCheckBox(u"취소선"_s, font);
    m_strikeOut->setObjectName(u"strikeOut"_s);
    m_strikeOut->setChecked(f.strikeOut());
    m_fontColor = colorBox(u"fontColor"_s, f.fontColor(), font);
    fontForm->addRow(u"글꼴:"_s, m_fontName);
    fontForm->addRow(u"크기:"_s, m_fontSize);
    fontForm->addRow(m_bold);
    fontForm->addRow(m_italic);
    fontForm->addRow(m_underline);
    fontForm->addRow(m_strikeOut);
    fontForm->addRow(u"색:"_s, m_fontColor);
    m_pages->addTab(font, u"글꼴"_s);

    auto *border = new QWidget;
    auto *borderForm = new QFormLayout(border);
    const QString sideNames[4] = {u"왼쪽"_s, u"위쪽"_s, u"오른쪽"_s, u"아래쪽"_s};
    const QString sideObjects[4] = {u"borderLeft"_s, u"borderTop"_s, u"borderRight"_s, u"borderBottom"_s};
    const QStringList styles = {u"없음"_s, u"가는 선"_s, u"중간 선"_s, u"굵은 선"_s, u"파선"_s, u"점선"_s,
                                u"이중 선"_s, u"아주 가는 선"_s, u"중간 파선"_s, u"일점 쇄선"_s,
                                u"중간 일점 쇄선"_s, u"이점 쇄선"_s, u"중간 이점 쇄선"_s, u"사선 일점 쇄선"_s};
    // Four sides share one colour box. The last side with a line and a colour of its own wins: red
    // on the left and blue at the bottom open the box on blue.
    Rgb borderColor = AutomaticColor;
    // The index doubles as the BorderSide value, so the captions and object names must follow the
    // order of that enum.
    for (int s = 0; s < 4; ++s) {
        m_border[s] = new QComboBox(border);
        m_border[s]->setObjectName(sideObjects[s]);
        m_border[s]->addItems(styles);
        const Border b = f.border(BorderSide(s));
        m_border[s]->setCurrentIndex(int(b.style));
        if (b.style != BorderStyle::None && b.color != AutomaticColor)
            borderColor = b.color;
        borderForm->addRow(sideNames[s] + u':', m_border[s]);
    }
    m_borderColor = colorBox(u"borderColor"_s, borderColor, border);
    borderForm->addRow(u"선 색:"_s, m_borderColor);
    m_pages->addTab(border, u"테두리"_s);

    auto *fill = new QWidget;
    auto *fillForm = new QFormLayout(fill);
    m_fill = colorBox(u"fillColor"_s, f.fillColor(), fill);
    m_fill->setItemText(0, u"채우기 없음"_s);
    fillForm->addRow(u"배경색:"_s, m_fill);
    m_pages->addTab(fill, u"채우기"_s);

    m_pages->setCurrentIndex(0);
    // Every tab shows whole, without the bar's scroll arrows.
    m_pages->tabBar()->setUsesScrollButtons(false);
    m_pages->tabBar()->setExpanding(false);
    // With the arrows off the bar cannot scroll, so the least width comes from the bar's own size
    // hint.
    m_pages->setMinimumWidth(m_pages->tabBar()->sizeHint().width() + 24);
    QDialogButtonBox *buttons = okCancelButtons(this);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_pages);
    layout->addWidget(buttons);
    // Must stay last: values() reads every control, so each has to exist and be filled by now.
    m_initial = values();
}

FormatCellsDialog::Values FormatCellsDialog::values() const
{
    Values v{};
    // Trimmed for the snapshot and for later readings alike, so added spaces alone are no change.
    v.numberFormat = m_numberFormat->currentText().trimmed();
    v.horizontal = m_horizontal->currentIndex();
    v.vertical = m_vertical->currentIndex();
    v.wrap = m_wrap->isChecked();
    v.fontName = m_fontName->currentText().trimmed();
    v.fontSize = m_fontSize->value();
    v.bold = m_bold->isChecked();
    v.italic = m_italic->isChecked();
    v.underline = m_underline->isChecked();
    v.strikeOut = m_strikeOut->isChecked();
    v.fontColor = colorOf(m_fontColor);
    v.fillColor = colorOf(m_fill);
    for (int s = 0; s < 4; ++s)
        v.border[s] = m_border[s]->currentIndex();
    v.borderColor = colorOf(m_borderColor);
    return v;
}

bool FormatCellsDialog::changesAnything() const
{
    const Values now = values();
    const Values &was = m_initial;
    // A field added to Values needs a comparison here and a branch in applyTo, or its change goes
    // unnoticed.
    return now.numberFormat != was.numberFormat || now.horizontal != was.horizontal
        || now.vertical != was.vertical || now.wrap != was.wrap || now.fontName != was.fontName
        || now.fontSize != was.fontSize || now.bold != was.bold || now.italic != was.italic
        || now.underline != was.underline || now.strikeOut != was.strikeOut
        || now.fontColor != was.fontColor || now.fillColor != was.fillColor
        || std::equal(now.border, now.border + 4, was.border) == false || now.borderColor != was.borderColor;
}

// If only bold was ticked, a cell in red and one in blue both turn bold and keep their colours.
void FormatCellsDialog::applyTo(CellFormat &f) const
{
    const Values now = values();
    const Values &was = m_initial;
    // Clearing the field means "General"; an empty format is never set from here.
    if (now.numberFormat != was.numberFormat)
        f.setNumberFormat(now.numberFormat.isEmpty() ? u"General"_s : now.numberFormat);
    if (now.horizontal != was.horizontal)
        f.setHorizontalAlignment(HorizontalAlignment(now.horizontal));
    if (now.vertical != was.vertical)
        f.setVerticalAlignment(VerticalAlignment(now.vertical));
    if (now.wrap != was.wrap)
        f.setWrapText(now.wrap);
    if (now.fontName != was.fontName)
        f.setFontName(now.fontName);
    if (now.fontSize != was.fontSize)
        f.setFontSize(now.fontSize);
    if (now.bold != was.bold)
        f.setBold(now.bold);
    if (now.italic != was.italic)
        f.setItalic(now.italic);
    if (now.underline != was.underline)
        f.setUnderline(now.underline);
    if (now.strikeOut != was.strikeOut)
        f.setStrikeOut(now.strikeOut);
    if (now.fontColor != was.fontColor)
        f.setFontColor(now.fontColor);
    if (now.fillColor != was.fillColor)
        f.setFillColor(now.fillColor);
    // Style and colour are set together, so a side whose style changed also takes the current line
    // colour. A new colour alone reaches just the sides with a line: with style indexes 1, 0, 0, 1
    // it goes to the first and last side, and the other two are left alone.
    for (int s = 0; s < 4; ++s)
        if (now.border[s] != was.border[s] || (now.borderColor != was.borderColor && now.border[s] != 0))
            f.setBorder(BorderSide(s), {BorderStyle(now.border[s]), now.borderColor});
}

} // namespace sheet
