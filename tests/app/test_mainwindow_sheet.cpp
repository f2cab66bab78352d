// The sheet's commands in the main window: the right-click menus, the edit
// keys that belong to the sheet, files dropped and remembered.
#include "MainWindowTest.h"

class TestMainWindow : public MainWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase() { startUp(u"mainwindow_sheet"_s); }
    void init() { prepare(); }
    void cleanup() { finish(); }
    void sheetMenusActOnTheSelection();
    void editKeysBelongToTheSheetOnly();
    void droppedFileOpensAndIsRemembered();
};

namespace {
QStringList captions(const QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? u"-"_s : a->text() + (a->isEnabled() ? QString() : u" (off)"_s));
    return out;
}
void rightClick(QWidget* w, QPoint at)
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &event);
}
} // namespace

// A right-click outside the selection selects the cell first; the menu's
// commands act on it, and the headings have menus of their own.
void TestMainWindow::sheetMenusActOnTheSelection()
{
    auto* form = m_app->MainForm();
    sheet::Workbook& book = form->Workbook();
    book.setCellTexts(0, 0, {{u"이름"_s, u"번호"_s}, {u"나"_s, u"3"_s}, {u"가"_s, u"1"_s}, {u"다"_s, u"2"_s}});
    form->SpreadSheet1->cellsChanged();
    QApplication::clipboard()->clear();
    sheet::SheetView* view = form->SpreadSheet1->view();
    form->SpreadSheet1->select({0, 0, 0, 0});
    rightClick(view->viewport(), view->visualRect(view->model()->index(2, 1)).center());
    QCOMPARE(form->SpreadSheet1->activeCell(), (sheet::CellPos{2, 1}));
    QVERIFY(form->SheetMenu);
    QCOMPARE(captions(form->SheetMenu),
             (QStringList{u"Cu&t"_s, u"&Copy"_s, u"&Paste (off)"_s, u"-"_s, u"Insert..."_s, u"Delete..."_s,
                          u"Clear Co&ntents"_s, u"-"_s, u"Format Cells..."_s, u"-"_s, u"Sort &Ascending"_s,
                          u"Sort &Descending"_s}));
    // Sorted by column B, the text header staying on top.
    form->actSortDescending->trigger();
    QStringList names;
    for (int r = 0; r < 4; ++r)
        names << book.CellAt(r, 0)->text();
    QCOMPARE(names, (QStringList{u"이름"_s, u"나"_s, u"다"_s, u"가"_s}));
    QCOMPARE(form->actUndo->text(), u"&Undo Sort"_s);
    form->SpreadSheet1->copy();
    QVERIFY(form->actPaste->isEnabled());

    QHeaderView* columns = view->horizontalHeader();
    rightClick(columns->viewport(), QPoint(columns->sectionViewportPosition(1) + 5, columns->height() / 2));
    QVERIFY(form->SpreadSheet1->selectionBounds().isEntireColumns());
    QCOMPARE(captions(form->SheetMenu),
             (QStringList{u"Cu&t"_s, u"&Copy"_s, u"&Paste"_s, u"-"_s, u"&Insert"_s, u"&Delete"_s, u"Clear Co&ntents"_s,
                          u"-"_s, u"Column &Width..."_s, u"열 너비 맞춤"_s}));
    form->actInsertEntire->trigger();
    QCOMPARE(book.CellAt(1, 2)->text(), u"3"_s); // B moved to C
    QHeaderView* rows = view->verticalHeader();
    rightClick(rows->viewport(), QPoint(rows->width() / 2, rows->sectionViewportPosition(0) + 3));
    QVERIFY(form->SpreadSheet1->selectionBounds().isEntireRows());
    QVERIFY(captions(form->SheetMenu).contains(u"Row &Height..."_s));
    form->actDeleteEntire->trigger();
    QCOMPARE(book.CellAt(0, 0)->text(), u"나"_s);
    form->SheetMenu->close();
}

// Undo, Select All and Fill Down act on the sheet only while it has the
// focus; in a text box the keys keep their own meaning.
void TestMainWindow::editKeysBelongToTheSheetOnly()
{
    auto* form = m_app->MainForm();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form));
    sheet::Workbook& book = form->Workbook();
    book.setCellTexts(0, 0, {{u"=1+1"_s}, {QString()}, {QString()}});
    form->SpreadSheet1->cellsChanged();
    QWidget* view = form->SpreadSheet1->view();
    view->setFocus();
    form->SpreadSheet1->select({0, 0, 2, 0});
    QTest::keyClick(view, Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(book.CellAt(2, 0)->formulaText(), u"=1+1"_s);
    c().Edit2->setFocus();
    c().Edit2->setText(u"abc"_s);
    c().Edit2->setCursorPosition(3);
    QTest::keyClick(c().Edit2, Qt::Key_Backspace);
    QTest::keyClick(c().Edit2, Qt::Key_Z, Qt::ControlModifier); // the box's own undo
    QCOMPARE(c().Edit2->text(), u"abc"_s);
    QVERIFY(book.CellAt(2, 0)); // the sheet's fill stays
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(!book.CellAt(2, 0));
    QTest::keyClick(view, Qt::Key_Y, Qt::ControlModifier);
    QVERIFY(book.CellAt(2, 0));
}

void TestMainWindow::droppedFileOpensAndIsRemembered()
{
    auto* form = m_app->MainForm();
    QStringList files;
    for (int i = 0; i < 5; ++i) {
        const QString path = m_home->filePath(u"명단%1.csv"_s.arg(i));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(u"수신자%1,2145550%2\n"_s.arg(i).arg(100 + i).toUtf8());
        f.close();
        files << path;
    }
    for (const QString& path : files) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(form, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(form, &drop);
    }
    QCOMPARE(form->Workbook().CellAt(0, 1)->text(), u"2145550104"_s);
    QCOMPARE(c().PageControl1->currentWidget(), c().TabSheet2);
    QCOMPARE(form->RecentFiles(), (QStringList{files[4], files[3], files[2], files[1]}));
    // A file that cannot be read says so and leaves the sheet as it was.
    QMimeData bad;
    bad.setUrls({QUrl::fromLocalFile(m_home->filePath(u"없는파일.xlsx"_s))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &bad, Qt::LeftButton, {});
    QApplication::sendEvent(form, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &bad, Qt::LeftButton, {});
    QApplication::sendEvent(form, &drop);
    QVERIFY2(m_prompts->texts().size() == 1, qPrintable(m_prompts->texts().join(u" | "_s)));
    QCOMPARE(form->Workbook().CellAt(0, 1)->text(), u"2145550104"_s);
    // Kept in the settings file for the next start.
    m_app.reset();
    signIn();
    QCOMPARE(m_app->MainForm()->RecentFiles().first(), files[4]);
    auto* recent = m_app->MainForm()->findChild<QMenu*>(u"miRecentFiles"_s);
    emit recent->aboutToShow(); // filled as it opens
    QCOMPARE(recent->actions().size(), 4);
    recent->actions().at(1)->trigger();
    QCOMPARE(m_app->MainForm()->Workbook().CellAt(0, 1)->text(), u"2145550103"_s);
}

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow_sheet.moc"
