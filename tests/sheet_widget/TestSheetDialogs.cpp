// The find-and-replace dialog over a two-sheet workbook, and the sort dialog:
// what they ask, where they move the sheet's active cell, and what they change.
#include "NextDialog.h"
#include "ScriptedPrompts.h"
#include "sheet/model/RangeEdits.h"
#include "sheet/model/Workbook.h"
#include "sheet/widget/FindReplaceDialog.h"
#include "sheet/widget/SheetModel.h"
#include "sheet/widget/SheetView.h"
#include "sheet/widget/SortDialog.h"
#include "sheet/widget/SpreadSheetWidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace Qt::StringLiterals;
using namespace sheet;

namespace {
// Every cell of every sheet as "sheet!A1" -> its text bar text.
QMap<QString, QString> everything(const Workbook &book)
{
    // Sheets are numbered from 0 in the keys, so A1 of the first sheet is "0!A1". The value is the
    // text as typed, a formula rather than its result, so a rewritten formula counts as a change
    // even where the result stays the same.
    QMap<QString, QString> all;
    for (int s = 0; s < book.sheetCount(); ++s)
        for (const Row &r : book.sheet(s)->rows())
            for (const Cell &c : r.cells())
                all.insert(u"%1!%2"_s.arg(s).arg(cellName(r.index(), c.column())), editText(c));
    return all;
}

int differences(const QMap<QString, QString> &a, const QMap<QString, QString> &b)
{
    // Walks the keys of a alone. A cell missing from b reads as an empty string and counts if it
    // had text, but a cell found only in b goes unnoticed, so pass the earlier state as a.
    int n = 0;
    for (auto it = a.begin(); it != a.end(); ++it)
        n += b.value(it.key()) != it.value();
    return n;
}

} // namespace

// Qt Test runs init and cleanup around each test function and each data row, so the workbook, its
// undo stack and the recorded prompts start afresh every time. Tests put data in with fill, set up
// a search with dialog, press buttons with click, and then read book, widget and prompts.
class TestSheetDialogs : public QObject
{
    Q_OBJECT

    Workbook *book = nullptr;
    SpreadSheetWidget *widget = nullptr;
    // Records the message boxes raised during a test. Tests compare the whole list of texts, so an
    // extra message fails them as surely as a missing one.
    ScriptedPrompts *prompts = nullptr;

    // Types rows of texts into the sheet at `index` and comes back to the first sheet.
    void fill(int index, int top, int left, const QList<QStringList> &rows)
    {
        // Index 1 on a one-sheet book adds one sheet; a sheet that is already there is reused, so
        // several calls can fill different parts of it.
        while (book->sheetCount() <= index)
            book->addSheet();
        // setCellTexts takes no sheet argument, so the target has to be the active sheet before
        // the texts go in.
        book->setActiveSheetIndex(index);
        book->setCellTexts(top, left, rows);
        book->setActiveSheetIndex(0);
        // The texts went straight into the book, past the widget, so the widget must be told
        // before a test uses its tabs or active cell.
        widget->workbookReplaced();
    }
    FindReplaceDialog *dialog(const QString &text, bool matchCase, bool wholeCell, bool workbook)
    {
        // Each widget has one dialog, and it keeps its fields between calls, so all four settings
        // are written here. The dialog is not shown; the caller picks showFind or showReplace.
        FindReplaceDialog *d = FindReplaceDialog::of(*widget);
        d->findChild<QLineEdit *>(u"findText"_s)->setText(text);
        d->findChild<QCheckBox *>(u"matchCase"_s)->setChecked(matchCase);
        d->findChild<QCheckBox *>(u"wholeCell"_s)->setChecked(wholeCell);
        d->findChild<QComboBox *>(u"scope"_s)->setCurrentIndex(workbook ? 1 : 0);
        return d;
    }
    void click(QWidget *d, const QString &name)
    {
        auto *b = d->findChild<QPushButton *>(name);
        // The button must be usable by a user, so the dialog has to be shown first. A failure here
        // returns from this helper alone: the test is marked failed, but its next lines still run.
        QVERIFY2(b && b->isVisible() && b->isEnabled(), qPrintable(name));
        b->click();
    }

private slots:
    void init()
    {
        prompts = new ScriptedPrompts;
        book = new Workbook;
        widget = new SpreadSheetWidget(*book);
        widget->resize(600, 400);
        widget->show();
    }
    void cleanup()
    {
        // The widget was built on a reference to the book, so it goes first.
        delete widget;
        delete book;
        delete prompts;
    }

    void findMovesTheActiveSheetAndCell_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<bool>("wholeCell");
        QTest::addColumn<bool>("workbook");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("fromSheet");
        QTest::addColumn<CellPos>("from");
        QTest::addColumn<int>("sheet"); // -1: not found
        QTest::addColumn<CellPos>("at");
        // Sheet1: A1 apple, B3 Pineapple, A2 12; Sheet2: B2 APPLE, A500 apples.
        const QString apple = u"apple"_s;
        // The search starts after the active cell: A1 matches too but is passed over, A2 "12" does
        // not match, and B3 "Pineapple" is CellPos{2, 1}.
        QTest::newRow("part of a cell") << apple << false << false << false << u"next"_s << 0 << CellPos{0, 0} << 0 << CellPos{2, 1};
        // B3 holds the last match of the sheet, so the search wraps to A1 and does not enter
        // Sheet2.
        QTest::newRow("round the sheet, F3") << apple << false << false << false << u"F3"_s << 0 << CellPos{2, 1} << 0 << CellPos{0, 0};
        QTest::newRow("on to the next sheet") << apple << false << false << true << u"next"_s << 0 << CellPos{2, 1} << 1 << CellPos{1, 1};
        QTest::newRow("far down, dialog closed") << apple << false << false << true << u"closed"_s << 1 << CellPos{1, 1} << 1 << CellPos{499, 0};
        QTest::newRow("round the workbook") << apple << false << false << true << u"next"_s << 1 << CellPos{499, 0} << 0 << CellPos{0, 0};
        // Going back from the first match of the first sheet wraps to the last match of the last
        // sheet, A500.
        QTest::newRow("backwards into the last sheet") << apple << false << false << true << u"previous"_s << 0 << CellPos{0, 0} << 1 << CellPos{499, 0};
        QTest::newRow("backwards, Shift+F3") << apple << false << false << true << u"Shift+F3"_s << 1 << CellPos{499, 0} << 1 << CellPos{1, 1};
        // B2 "APPLE" is passed over because of its capitals, while "apples" in A500 contains the
        // text as typed.
        QTest::newRow("match case") << apple << true << false << true << u"next"_s << 0 << CellPos{2, 1} << 1 << CellPos{499, 0};
        // "Pineapple" only contains the text, so it is skipped; "APPLE" is equal to it when case
        // is ignored.
        QTest::newRow("whole cell") << apple << false << true << true << u"next"_s << 0 << CellPos{0, 0} << 1 << CellPos{1, 1};
        // The starting cell is looked at last, after the whole round, so a sole match there counts
        // as found and no message appears.
        QTest::newRow("the only match is where it starts") << u"APPLE"_s << true << true << true << u"next"_s << 1 << CellPos{1, 1} << 1 << CellPos{1, 1};
        QTest::newRow("a number's digits") << u"2"_s << false << false << true << u"next"_s << 1 << CellPos{0, 0} << 0 << CellPos{1, 0};
        QTest::newRow("not found") << u"pear"_s << false << false << true << u"next"_s << 0 << CellPos{2, 1} << -1 << CellPos{};
        QTest::newRow("only in the other sheet") << u"APPLE"_s << true << false << false << u"next"_s << 0 << CellPos{0, 0} << -1 << CellPos{};
    }
    void findMovesTheActiveSheetAndCell()
    {
        QFETCH(QString, text);
        QFETCH(bool, matchCase);
        QFETCH(bool, wholeCell);
        QFETCH(bool, workbook);
        QFETCH(QString, how);
        QFETCH(int, fromSheet);
        QFETCH(CellPos, from);
        QFETCH(int, sheet);
        QFETCH(CellPos, at);
        // The empty string leaves A3 without text, which puts "Pineapple" in B3.
        fill(0, 0, 0, {{u"apple"_s}, {u"12"_s}, {QString(), u"Pineapple"_s}});
        fill(1, 1, 1, {{u"APPLE"_s}});
        fill(1, 499, 0, {{u"apples"_s}});
        // The sheet is changed through the tab bar, as a user would do it, and the check below
        // makes sure the book followed before the search begins.
        widget->sheetTabs()->setCurrentIndex(fromSheet);
        widget->setActiveCell(from.row, from.column);
        QCOMPARE(book->activeSheetIndex(), fromSheet);

        FindReplaceDialog *d = dialog(text, matchCase, wholeCell, workbook);
        d->showFind();
        // The keys are sent to the dialog's window, so it should be active before F3 is pressed.
        QVERIFY(QTest::qWaitForWindowActive(d));
        if (how == u"next"_s)
            click(d, u"findNextButton"_s);
        else if (how == u"previous"_s)
            click(d, u"findPreviousButton"_s);
        else if (how == u"F3"_s)
            QTest::keyClick(d, Qt::Key_F3);
        else if (how == u"Shift+F3"_s)
            QTest::keyClick(d, Qt::Key_F3, Qt::ShiftModifier);
        else {
            // With the dialog hidden, findNext still works from the text and options left in its
            // fields, reports by its result whether it found a match, and must not bring the
            // dialog back.
            d->hide();
            QCOMPARE(d->findNext(), sheet >= 0);
            QVERIFY(!d->isVisible());
        }

        // A failed search gives one information box and leaves both the active sheet and the
        // active cell where they were.
        if (sheet < 0) {
            QCOMPARE(prompts->texts(), QStringList{u"'%1'을(를) 찾을 수 없습니다."_s.arg(text)});
            QCOMPARE(prompts->boxes[0].icon, Prompts::Icon::Information);
            QCOMPARE(book->activeSheetIndex(), fromSheet);
            QCOMPARE(widget->activeCell(), from);
            return;
        }
        QVERIFY(prompts->boxes.isEmpty());
        QCOMPARE(book->activeSheetIndex(), sheet);
        QCOMPARE(widget->sheetTabs()->currentIndex(), sheet);
        QCOMPARE(widget->activeCell(), at);
        // The selection must shrink to the found cell, with no earlier area left over.
        QCOMPARE(widget->selectionAreas(), QList<CellRange>{CellRange::cell(at.row, at.column)});
        SheetView *view = widget->view();
        // Case is ignored here because a match may differ from the search text in case, as "APPLE"
        // does for "apple".
        QVERIFY(view->model()->data(view->currentIndex()).toString().contains(text, Qt::CaseInsensitive));
        // The middle of the found cell must lie inside the viewport, which shows that the view
        // scrolled: A500 is far below what a widget 400 pixels high can display.
        QVERIFY(view->viewport()->rect().contains(view->visualRect(view->currentIndex()).center()));
    }

    // Replace changes the active cell only when it matches, then goes on to the
    // next match; each change is an undo step of its own.
    void replaceOneAtATime()
    {
        fill(0, 0, 0, {{u"cat 1"_s}, {u"dog"_s}, {u"Cat"_s}});
        fill(1, 0, 0, {{u"cat"_s}});
        // Starts on A2 "dog", which does not match, so the first Replace has nothing to change.
        widget->setActiveCell(1, 0);
        const int steps = book->undoStack().count();
        FindReplaceDialog *d = dialog(u"cat"_s, false, false, false);
        d->findChild<QLineEdit *>(u"replaceText"_s)->setText(u"dog"_s);
        d->showReplace();

        click(d, u"replaceButton"_s); // A2 does not match: only moves on
        QCOMPARE(book->undoStack().count(), steps);
        QCOMPARE(widget->activeCell(), (CellPos{2, 0}));
        // "Cat" in A3 matches without regard to case and becomes "dog"; the search then wraps
        // round to A1 "cat 1".
        click(d, u"replaceButton"_s);
        QCOMPARE(book->CellAt(2, 0)->text(), u"dog"_s);
        QCOMPARE(widget->activeCell(), (CellPos{0, 0}));
        QVERIFY(prompts->boxes.isEmpty());
        // The spy is created just before the last replacement, so the signals it holds come from
        // that click and not from the earlier ones.
        QSignalSpy refreshed(widget->model(), &QAbstractItemModel::dataChanged);
        click(d, u"replaceButton"_s);
        // Only the matching part is replaced, so the " 1" after it stays.
        QCOMPARE(book->CellAt(0, 0)->text(), u"dog 1"_s);
        QVERIFY(!refreshed.isEmpty());
        // Nothing left in this sheet; the other sheet is out of scope.
        QCOMPARE(prompts->texts(), QStringList{u"'cat'을(를) 찾을 수 없습니다."_s});
        QCOMPARE(book->sheet(1)->findCell(0, 0)->text(), u"cat"_s);
        // Three clicks make two steps, since the first one only moved on.
        QCOMPARE(book->undoStack().count(), steps + 2);
        // One undo takes back A1 alone; the earlier change in A3 has to survive it.
        widget->undo();
        QCOMPARE(book->CellAt(0, 0)->text(), u"cat 1"_s);
        QCOMPARE(book->CellAt(2, 0)->text(), u"dog"_s);
    }

    void replaceAllIsOneStep_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<bool>("wholeCell");
        QTest::addColumn<bool>("workbook");
        QTest::addColumn<int>("count");
        // Sheet1: A1:A20 "Item 1".."Item 20", B1 "item", B2 =LEN("Item"), B3 "other";
        // Sheet2: A1:A3 "Item".
        QTest::newRow("this sheet") << u"Item"_s << false << false << false << 22;
        // The 22 of the first sheet are the twenty items, B1 and the formula in B2; Sheet2 adds
        // three.
        QTest::newRow("whole workbook") << u"Item"_s << false << false << true << 25;
        // One fewer than 25, because B1 "item" is in small letters.
        QTest::newRow("match case") << u"Item"_s << true << false << true << 24;
        // B1 and the three cells of Sheet2 equal the text when case is ignored. "Item 1" and the
        // formula only contain it.
        QTest::newRow("whole cell") << u"item"_s << false << true << true << 4;
        QTest::newRow("nothing") << u"none"_s << false << false << true << 0;
    }
    void replaceAllIsOneStep()
    {
        QFETCH(QString, text);
        QFETCH(bool, matchCase);
        QFETCH(bool, wholeCell);
        QFETCH(bool, workbook);
        QFETCH(int, count);
        QList<QStringList> items;
        for (int i = 1; i <= 20; ++i)
            items.append({u"Item %1"_s.arg(i)});
        fill(0, 0, 0, items);
        // A second fill starting at column 1 adds B1:B3 and leaves the items in column A alone.
        fill(0, 0, 1, {{u"item"_s}, {u"=LEN(\"Item\")"_s}, {u"other"_s}});
        fill(1, 0, 0, {{u"Item"_s}, {u"Item"_s}, {u"Item"_s}});
        const QMap<QString, QString> before = everything(*book);
        // The index is the current position in the undo stack, so it shows directly whether the
        // click added one step or none.
        const int steps = book->undoStack().index();

        FindReplaceDialog *d = dialog(text, matchCase, wholeCell, workbook);
        d->findChild<QLineEdit *>(u"replaceText"_s)->setText(u"Thing"_s);
        d->showReplace();
        QSignalSpy refreshed(widget->model(), &QAbstractItemModel::dataChanged);
        click(d, u"replaceAllButton"_s);
        // The text 'none' can be written out because the "nothing" row is the one with a count of
        // 0.
        const QString message = count > 0 ? u"%1개를 바꿨습니다."_s.arg(count) : u"'none'을(를) 찾을 수 없습니다."_s;
        QCOMPARE(prompts->texts(), QStringList{message});
        // The number in the message must equal the number of cells whose text really changed, over
        // both sheets.
        QCOMPARE(differences(before, everything(*book)), count);
        QCOMPARE(book->undoStack().index(), steps + (count > 0 ? 1 : 0));
        if (count == 0)
            return;
        QVERIFY(!refreshed.isEmpty());
        if (!wholeCell) { // a formula is typed back as one and computes again
            QCOMPARE(editText(*book->CellAt(1, 1)), u"=LEN(\"Thing\")"_s);
            // The result moves from 4, the length of "Item", to 5, the length of "Thing", so the
            // formula was computed again and not just rewritten.
            QCOMPARE(book->CellAt(1, 1)->displayText(), u"5"_s);
        }
        widget->undo();
        // A single undo must restore every cell in both sheets, and the formula must compute back
        // to 4.
        QCOMPARE(everything(*book), before);
        QCOMPARE(book->CellAt(1, 1)->displayText(), u"4"_s);
    }

    // What the dialogs show in each mode, and that each input has a name a
    // screen reader can say, from its caption, and no access key is used twice.
    void captionsNamesAndModes()
    {
        fill(0, 0, 0, {{u"이름"_s, u"점수"_s}, {u"a"_s, u"1"_s}});
        FindReplaceDialog *find = FindReplaceDialog::of(*widget);
        QCOMPARE(FindReplaceDialog::of(*widget), find);
        // F3 before anything was searched for opens the dialog instead.
        QVERIFY(!find->findNext());
        QVERIFY(find->isVisible());
        QVERIFY(prompts->boxes.isEmpty());
        QVERIFY(!find->findChild<QPushButton *>(u"findNextButton"_s)->isEnabled());
        SortDialog sort(*book->activeSheet(), CellRange{0, 0, 1, 1}, 1, SortOrder::Ascending, widget);
        // Uses show and not exec, so the test runs on while the dialog's controls are visible for
        // the checks below.
        sort.show();

        const QMap<QString, QString> names = {
            {u"findText"_s, u"찾을 내용"_s}, {u"replaceText"_s, u"바꿀 내용"_s}, {u"scope"_s, u"범위"_s},
            {u"matchCase"_s, u"대/소문자 구분"_s}, {u"wholeCell"_s, u"전체 셀 일치"_s},
            {u"sortColumn"_s, u"정렬 기준"_s}, {u"ascending"_s, u"오름차순"_s}, {u"descending"_s, u"내림차순"_s},
            {u"header"_s, u"첫 행은 머리글"_s}};
        // Gathers the inputs met over both modes; replaceText is visible only in the second pass.
        QSet<QString> named;
        for (bool replacing : {false, true}) {
            replacing ? find->showReplace() : find->showFind();
            QCOMPARE(find->findChild<QLineEdit *>(u"replaceText"_s)->isVisible(), replacing);
            QCOMPARE(find->findChild<QPushButton *>(u"replaceAllButton"_s)->isVisible(), replacing);
            // Access keys are compared within one dialog at a time, so the two dialogs may share a
            // letter.
            for (QDialog *d : {static_cast<QDialog *>(find), static_cast<QDialog *>(&sort)}) {
                QStringList keys;
                for (QWidget *w : d->findChildren<QWidget *>()) {
                    // Controls hidden in the current mode are skipped, so their names and access
                    // keys do not count in that pass.
                    if (!w->isVisible())
                        continue;
                    if (names.contains(w->objectName())) {
                        // The name itself: what Qt reads for it differs by platform
                        // (a combo box on Linux says its value, its label apart).
                        QCOMPARE(w->accessibleName(), names[w->objectName()]);
                        named.insert(w->objectName());
                    }
                    QString caption;
                    if (auto *label = qobject_cast<QLabel *>(w))
                        caption = label->text();
                    else if (auto *button = qobject_cast<QAbstractButton *>(w))
                        caption = button->text();
                    // The letter after "&" is the access key: "&Find" would give F. Widgets other
                    // than labels and buttons have an empty caption here and add no key.
                    const qsizetype amp = caption.indexOf(u'&');
                    if (amp >= 0 && amp + 1 < caption.size())
                        keys << caption.mid(amp + 1, 1).toUpper();
                }
                QStringList unique = keys;
                unique.removeDuplicates();
                QCOMPARE(keys, unique);
            }
        }
        // The loop checks just the inputs it comes across. This catches one that was renamed,
        // removed or never shown, which would otherwise pass unnoticed.
        QCOMPARE(named, QSet<QString>(names.keyBegin(), names.keyEnd()));
    }

    void sortDialogPresetsTheHeader_data()
    {
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("header");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("toggled"); // the items with the header check turned round
        QTest::addColumn<int>("chosen");
        // C1 is empty, so even with a header the third column is listed by its letter, as "열 C".
        const QList<QStringList> table = {{u"이름"_s, u"점수"_s, QString()}, {u"b"_s, u"30"_s, u"x"_s}};
        const QStringList captions = {u"이름"_s, u"점수"_s, u"열 C"_s};
        const QStringList letters = {u"열 A"_s, u"열 B"_s, u"열 C"_s};
        QTest::newRow("text over a number") << table << 1 << true << captions << letters << 1;
        // Column B's caption over a number marks the first row for a sort by A too.
        QTest::newRow("text over text, B decides") << table << 0 << true << captions << letters << 0;
        // Column 7 lies outside this block of three columns, so the choice falls back to the first
        // item.
        QTest::newRow("outside the block: its first column") << table << 7 << true << captions << letters << 0;
        // Nothing below the first row differs in kind from it, so no header is assumed; turning
        // the check on lists the first row's texts.
        QTest::newRow("text over text everywhere") << QList<QStringList>{{u"이름"_s, u"메모"_s}, {u"b"_s, u"x"_s}} << 0
                                                   << false << QStringList{u"열 A"_s, u"열 B"_s}
                                                   << QStringList{u"이름"_s, u"메모"_s} << 0;
        // A first row of numbers is not taken for a header, but if the user says it is one, "1"
        // and "2" become the captions.
        QTest::newRow("numbers only") << QList<QStringList>{{u"1"_s, u"2"_s}, {u"3"_s, u"4"_s}} << 1 << false
                                      << QStringList{u"열 A"_s, u"열 B"_s} << QStringList{u"1"_s, u"2"_s} << 1;
        QTest::newRow("a date under a caption") << QList<QStringList>{{u"날짜"_s}, {u"2024-03-01"_s}} << 0 << true
                                                << QStringList{u"날짜"_s} << QStringList{u"열 A"_s} << 0;
    }
    void sortDialogPresetsTheHeader()
    {
        QFETCH(QList<QStringList>, rows);
        QFETCH(int, column);
        QFETCH(bool, header);
        QFETCH(QStringList, items);
        QFETCH(QStringList, toggled);
        QFETCH(int, chosen);
        fill(0, 0, 0, rows);
        // The range includes its last row and column, hence the minus one: two rows of three
        // columns give CellRange{0, 0, 1, 2}. The width comes from the first row.
        const CellRange block{0, 0, int(rows.size()) - 1, int(rows[0].size()) - 1};
        SortDialog d(*book->activeSheet(), block, column, SortOrder::Descending);
        auto *combo = d.findChild<QComboBox *>(u"sortColumn"_s);
        // Reads the combo box anew on each call, because toggling the header check renames its
        // items.
        auto listed = [combo] {
            QStringList l;
            for (int i = 0; i < combo->count(); ++i)
                l << combo->itemText(i);
            return l;
        };
        QCOMPARE(d.header(), header);
        QCOMPARE(listed(), items);
        QCOMPARE(d.column(), chosen);
        QCOMPARE(d.order(), SortOrder::Descending);
        d.findChild<QCheckBox *>(u"header"_s)->toggle();
        QCOMPARE(d.header(), !header);
        QCOMPARE(listed(), toggled);
        QCOMPARE(d.column(), chosen); // the choice stays through the renaming
    }

    void sortDialogResultSortsTheBlock_data()
    {
        QTest::addColumn<bool>("header");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<int>("item");
        QTest::addColumn<QStringList>("sorted"); // the block's rows, top down
        QTest::newRow("by score, descending, header kept")
            << true << true << 1 << QStringList{u"이름 점수"_s, u"b 30"_s, u"c 20"_s, u"a 10"_s};
        QTest::newRow("by name, descending, header kept")
            << true << true << 0 << QStringList{u"이름 점수"_s, u"c 20"_s, u"b 30"_s, u"a 10"_s};
        // Ascending order puts numbers before text, so the caption row, now sorted like the
        // others, ends up last.
        QTest::newRow("header turned off: it sorts as text after the numbers")
            << false << false << 1 << QStringList{u"a 10"_s, u"c 20"_s, u"b 30"_s, u"이름 점수"_s};
    }
    void sortDialogResultSortsTheBlock()
    {
        QFETCH(bool, header);
        QFETCH(bool, descending);
        QFETCH(int, item);
        QFETCH(QStringList, sorted);
        fill(0, 0, 0, {{u"이름"_s, u"점수"_s}, {u"b"_s, u"30"_s}, {u"a"_s, u"10"_s}, {u"c"_s, u"20"_s}});
        // From the single cell B3 the range grows to the whole filled block, A1:B4, caption row
        // included.
        const CellRange block = sortRangeFor(*book->activeSheet(), CellRange::cell(2, 1));
        QCOMPARE(block, (CellRange{0, 0, 3, 1}));
        SortDialog dialog(*book->activeSheet(), block, 1, SortOrder::Ascending, widget);
        bool seen = false;
        // Has to be set up before exec, which blocks until the dialog closes. The dialog opens on
        // column B, ascending, and the handler then makes the row's choices in it.
        onNextDialog<SortDialog>([&](SortDialog &d) {
            QVERIFY(d.findChild<QCheckBox *>(u"header"_s)->isChecked()); // text over a number
            d.findChild<QCheckBox *>(u"header"_s)->setChecked(header);
            d.findChild<QComboBox *>(u"sortColumn"_s)->setCurrentIndex(item);
            d.findChild<QRadioButton *>(descending ? u"descending"_s : u"ascending"_s)->click();
        }, true, &seen);
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        // Without this, a handler that did not run could go unnoticed whenever the preset choices
        // happen to give the expected order.
        QVERIFY(seen);
        // The sort is carried out here, from the column, order and header read off the dialog
        // after it was accepted.
        QVERIFY(sortRange(*book, block, dialog.column(), dialog.order(), dialog.header()));
        // sortRange changed the book directly, so the widget is told that its cells are different.
        widget->cellsChanged();
        QStringList rows;
        for (int r = 0; r < 4; ++r)
            rows << book->CellAt(r, 0)->text() + u' ' + book->CellAt(r, 1)->text();
        QCOMPARE(rows, sorted);
    }
};

// Creates the QApplication that the widgets need and runs the private slots as tests. The moc file
// is included below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestSheetDialogs)
#include "TestSheetDialogs.moc"
