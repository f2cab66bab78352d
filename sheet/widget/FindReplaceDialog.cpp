/*
 * Builds the find and replace window and carries its searches to the workbook and back to the
 * sheet widget. Each action reads the fields afresh through options() and hands the work to the
 * model's search functions, with the active cell or sheet as the place to start. A match goes
 * through goTo, which moves the active cell and so sets the start of the next search; replaceAll
 * stays where it is and reports a count instead. Both modes share one set of controls, which
 * setMode shows or hides.
 */
#include "sheet/widget/FindReplaceDialog.h"

#include "platform/Prompts.h"
#include "sheet/model/Workbook.h"
#include "sheet/widget/ControlNames.h"
#include "sheet/widget/SheetModel.h"
#include "sheet/widget/SheetView.h"
#include "sheet/widget/SpreadSheetWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTabBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace sheet {

namespace {
QPushButton *button(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(objectName);
    return b;
}
} // namespace

FindReplaceDialog::FindReplaceDialog(SpreadSheetWidget &sheet, QWidget *parent)
    : QDialog(parent ? parent : &sheet), m_sheet(sheet)
{
    setObjectName(u"FindReplaceDialog"_s);
    setModal(false);
    m_findText = new QLineEdit(this);
    m_findText->setObjectName(u"findText"_s);
    m_replaceText = new QLineEdit(this);
    m_replaceText->setObjectName(u"replaceText"_s);
    m_scope = new QComboBox(this);
    m_scope->setObjectName(u"scope"_s);
    m_scope->addItems({u"현재 시트"_s, u"통합 문서 전체"_s});
    m_matchCase = new QCheckBox(u"대/소문자 구분(&C)"_s, this);
    m_matchCase->setObjectName(u"matchCase"_s);
    m_wholeCell = new QCheckBox(u"전체 셀 일치(&O)"_s, this);
    m_wholeCell->setObjectName(u"wholeCell"_s);

    // The form makes each caption its field's buddy: its access key, and its
    // name for a screen reader (nameControls).
    m_form = new QFormLayout;
    m_form->addRow(u"찾을 내용(&N):"_s, m_findText);
    m_form->addRow(u"바꿀 내용(&E):"_s, m_replaceText);
    m_form->addRow(u"범위(&H):"_s, m_scope);
    m_form->addRow(m_matchCase);
    m_form->addRow(m_wholeCell);

    m_next = button(u"다음 찾기(&F)"_s, u"findNextButton"_s, this);
    m_next->setToolTip(u"F3"_s);
    m_next->setDefault(true);
    m_previous = button(u"이전 찾기(&P)"_s, u"findPreviousButton"_s, this);
    m_previous->setToolTip(u"Shift+F3"_s);
    m_replace = button(u"바꾸기(&R)"_s, u"replaceButton"_s, this);
    m_replaceAll = button(u"모두 바꾸기(&A)"_s, u"replaceAllButton"_s, this);
    m_close = button(u"닫기"_s, u"closeButton"_s, this);
    auto *buttons = new QVBoxLayout;
    for (QPushButton *b : {m_next, m_previous, m_replace, m_replaceAll, m_close})
        buttons->addWidget(b);
    buttons->addStretch(1);

    auto *layout = new QHBoxLayout(this);
    layout->addLayout(m_form, 1);
    layout->addLayout(buttons);

    // Lambdas fix the direction: connected directly, findNext would take the signal's checked flag
    // as its backward argument.
    connect(m_next, &QPushButton::clicked, this, [this] { findNext(false); });
    connect(m_previous, &QPushButton::clicked, this, [this] { findNext(true); });
    connect(m_replace, &QPushButton::clicked, this, &FindReplaceDialog::replace);
    connect(m_replaceAll, &QPushButton::clicked, this, &FindReplaceDialog::replaceAll);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_findText, &QLineEdit::textChanged, this, &FindReplaceDialog::updateButtons);
    connect(new QShortcut(QKeySequence(Qt::Key_F3), this), &QShortcut::activated, this,
            [this] { findNext(false); });
    connect(new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), this), &QShortcut::activated, this,
            [this] { findNext(true); });
    // Comes after the rows are added, since addRow sets the buddies that nameControls looks up.
    nameControls(this);
    updateButtons();
    setMode(false);
}

// Only direct children of the sheet count, so a dialog made with another parent is not found here.
// A new one belongs to the sheet, which deletes it.
FindReplaceDialog *FindReplaceDialog::of(SpreadSheetWidget &sheet)
{
    if (auto *dialog = sheet.findChild<FindReplaceDialog *>(QString(), Qt::FindDirectChildrenOnly))
        return dialog;
    return new FindReplaceDialog(sheet);
}

void FindReplaceDialog::showFind() { showMode(false); }
void FindReplaceDialog::showReplace() { showMode(true); }

void FindReplaceDialog::setMode(bool replacing)
{
    setWindowTitle(replacing ? u"찾기 및 바꾸기"_s : u"찾기"_s);
    m_form->setRowVisible(m_replaceText, replacing);
    m_replace->setVisible(replacing);
    m_replaceAll->setVisible(replacing);
}

void FindReplaceDialog::showMode(bool replacing)
{
    setMode(replacing);
    // The replace row and buttons may have just come or gone, so the window is fitted again before
    // it shows.
    adjustSize();
    show();
    raise();
    activateWindow();
    // The last text stays, selected, so typing starts a new one.
    m_findText->setFocus();
    m_findText->selectAll();
}

// Only the buttons follow the text; the F3 shortcuts stay active, so findNext checks for an empty
// text itself.
void FindReplaceDialog::updateButtons()
{
    const bool any = !m_findText->text().isEmpty();
    for (QPushButton *b : {m_next, m_previous, m_replace, m_replaceAll})
        b->setEnabled(any);
}

FindOptions FindReplaceDialog::options() const
{
    FindOptions o;
    o.text = m_findText->text();
    o.matchCase = m_matchCase->isChecked();
    o.wholeCell = m_wholeCell->isChecked();
    // Index 1 is the second item added to the scope box, the whole workbook.
    o.wholeWorkbook = m_scope->currentIndex() == 1;
    return o;
}

bool FindReplaceDialog::findNext(bool backward)
{
    const FindOptions o = options();
    if (o.text.isEmpty()) {
        if (isVisible())
            m_findText->setFocus();
        else
            showFind();
        return false;
    }
    const Workbook &book = m_sheet.workbook();
    const CellPos at = m_sheet.activeCell();
    // The sheet:: prefix is needed because the member findNext hides the free function of that
    // name.
    const std::optional<FoundCell> found =
        sheet::findNext(book, o, {book.activeSheetIndex(), at.row, at.column}, backward);
    if (!found) {
        notFound();
        return false;
    }
    goTo(*found);
    return true;
}

// The sheet is switched before the cell is set, because setActiveCell and the model's index take
// only a row and a column.
void FindReplaceDialog::goTo(const FoundCell &cell)
{
    Workbook &book = m_sheet.workbook();
    if (cell.sheetIndex != book.activeSheetIndex()) {
        // As a click on its tab would, so that whatever follows the tabs hears of it.
        QTabBar *tabs = m_sheet.sheetTabs();
        // Tab indexes stand for sheet indexes only while both counts agree; otherwise the block
        // below sets the active sheet itself and tells the model.
        if (tabs->count() == book.sheetCount())
            tabs->setCurrentIndex(cell.sheetIndex);
        if (book.activeSheetIndex() != cell.sheetIndex) { // tabs not in step with the book yet
            book.setActiveSheetIndex(cell.sheetIndex);
            m_sheet.model()->sheetReplaced();
        }
    }
    m_sheet.setActiveCell(cell.row, cell.column);
    m_sheet.view()->scrollTo(m_sheet.model()->index(cell.row, cell.column));
}

void FindReplaceDialog::notFound()
{
    Prompts::information(u"'%1'을(를) 찾을 수 없습니다."_s.arg(m_findText->text()));
}

void FindReplaceDialog::replace()
{
    const FindOptions o = options();
    if (o.text.isEmpty())
        return;
    Workbook &book = m_sheet.workbook();
    const CellPos at = m_sheet.activeCell();
    // The widget is told only when replaceIn reports a replacement. The search then goes on from
    // the active cell either way, so pressing the button on a cell without a match just moves to
    // the next one.
    if (replaceIn(book, o, m_replaceText->text(), {book.activeSheetIndex(), at.row, at.column}))
        m_sheet.cellsChanged();
    findNext();
}

int FindReplaceDialog::replaceAll()
{
    const FindOptions o = options();
    if (o.text.isEmpty())
        return 0;
    Workbook &book = m_sheet.workbook();
    const int count = sheet::replaceAll(book, o, m_replaceText->text(), book.activeSheetIndex());
    if (count == 0) {
        notFound();
        return 0;
    }
    // One notice covers all replaced cells, and it goes out before the message.
    m_sheet.cellsChanged();
    Prompts::information(u"%1개를 바꿨습니다."_s.arg(count));
    return count;
}

} // namespace sheet
