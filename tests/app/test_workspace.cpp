// The spreadsheet page and the frame's commands in the main window: the cell
// text bar, the active cell feeding the number box, open and save through the
// dialogs, the print area, the look of the printing dialogs and the About box.
#include "ScriptedPrompts.h"

#include "app/DeploymentSettings.h"
#include "sheet/model/Workbook.h"
#include "sheet/print/PrintingController.h"
#include "sheet/print/ReportLink.h"
#include "sheet/widget/SheetView.h"
#include "sheet/widget/SpreadSheetWidget.h"
#include "ui/AboutForm.h"
#include "ui/BasicMain.h"
#include "ui/SpreadSheetMain.h"
#include "ui_SpreadSheetMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QToolBar>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using Prompts::Answer;

// Drives a real main window and checks that the sheet, the text bar, the number box, the actions
// and the printing state stay in step. init() gives each test a new window on the sheet page and
// new scripted prompts. A test queues file paths or answers in the prompts, triggers an action,
// then reads back the boxes and file requests that were recorded. The printing controller is
// reached through static calls, not through the window, so a window and a frame made in the same
// test act on the same printing state.
class TestWorkspace : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void activeCellFeedsBarAndNumberBox();
    void typingInTheBarWritesTheTopLeftCell();
    void openReplacesTheWorkbookAndShowsTheSheetPage();
    void failedOpenKeepsTheWorkbook();
    void saveWritesByExtension();
    void printAreaOnASingleCellNeedsOk();
    void menusAndToolbar();
    void dialogsLook();
    void imageAntiAliasingToggles();
    void previewStylesOnlyInTheFrame();
    void aboutBoxReadsOnceAndSitsBeside();
    void missingAboutFileIsAnErrorAndRetried();

private:
    // Goes through m_main on each call because init() builds a new window for each test; a
    // reference kept from an earlier test would point into a destroyed one.
    Ui::TSpreadSheetFormContent& c() { return m_main->Controls(); }
    // The folder of the test executable, which is where the About action reads its text. It needs
    // the application object to exist, so it can't be used in a static initialiser.
    QString aboutPath() const { return QCoreApplication::applicationDirPath() + u"/About.txt"_s; }

    // Declared before m_main, so the window is destroyed first even when cleanup() has not run.
    std::unique_ptr<ScriptedPrompts> m_prompts;
    std::unique_ptr<TSpreadSheetForm> m_main;
    // One folder for the whole run, not one for each test, so the tests use different file names
    // in it.
    QTemporaryDir m_dir;
};

void TestWorkspace::init()
{
    // Settings changed by an earlier test are put back to their defaults before the window is
    // built, since its constructor may already read them.
    Deployment() = DeploymentSettings();
    m_prompts = std::make_unique<ScriptedPrompts>();
    m_main = std::make_unique<TSpreadSheetForm>();
    m_main->SelectPage(1);
    m_main->show();
    // The focus and geometry checks need a window that is really on screen. When this fails, Qt
    // Test does not run the test function.
    QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
}

void TestWorkspace::cleanup()
{
    // The reverse of init(): the prompts outlive the window, so they are still there while it is
    // torn down.
    m_main.reset();
    m_prompts.reset();
    // Keeps one test's About text from reaching the next. With no file there, remove() just
    // returns false.
    QFile::remove(aboutPath());
}

void TestWorkspace::activeCellFeedsBarAndNumberBox()
{
    sheet::Workbook& book = m_main->Workbook();
    // Rows are filled from the given corner: row 0 gets the name and the number, row 1 gets the
    // formula in column 0.
    book.setCellTexts(0, 0, {{u"홍길동"_s, u"2145550101"_s}, {u"=1+1"_s}});
    // The texts went straight into the workbook, so the view is told by hand before a cell is
    // activated.
    m_main->SpreadSheet1->cellsChanged();
    m_main->SpreadSheet1->setActiveCell(0, 1);
    QCOMPARE(c().edtCellEdit->text(), u"2145550101"_s);
    QCOMPARE(c().call1->text(), u"2145550101"_s);
    m_main->SpreadSheet1->setActiveCell(1, 0);
    QCOMPARE(c().edtCellEdit->text(), u"=1+1"_s); // the formula, not its result
    QCOMPARE(c().call1->text(), u"=1+1"_s);
    // No text was put here, so both boxes have to be emptied rather than keep the formula of the
    // cell before.
    m_main->SpreadSheet1->setActiveCell(5, 5);
    QCOMPARE(c().edtCellEdit->text(), QString());
    QCOMPARE(c().call1->text(), QString());
    // The program's own change of the bar is not written back.
    QVERIFY(book.CellAt(5, 5) == nullptr);
}

void TestWorkspace::typingInTheBarWritesTheTopLeftCell()
{
    sheet::Workbook& book = m_main->Workbook();
    // Two separate areas: the target is the top-left of the rectangle around both.
    m_main->SpreadSheet1->select(sheet::CellRange{3, 2, 4, 2});
    // The flag adds this area to the first. Rows 3 to 4 in column 2 and row 1 in columns 4 to 5
    // span rows 1 to 4 and columns 2 to 5, so the target is (1, 2), a cell that lies in neither
    // area.
    m_main->SpreadSheet1->select(sheet::CellRange{1, 4, 1, 5}, true);
    c().edtCellEdit->setFocus();
    // Focus arrives through the event loop, so it is waited for rather than checked once.
    QTRY_VERIFY(c().edtCellEdit->hasFocus());
    // No Enter follows and the focus stays in the bar, so the cell checked next can only have been
    // written by the typing itself.
    QTest::keyClicks(c().edtCellEdit, u"=1+1"_s);
    const sheet::Cell* cell = book.CellAt(1, 2);
    QVERIFY(cell);
    QVERIFY(cell->hasFormula());
    QCOMPARE(cell->text(), u"2"_s);
    // Selects the old formula so that the next keys replace it; without this the digits would be
    // added to "=1+1" and the cell would stay a formula.
    QTest::keyClick(c().edtCellEdit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(c().edtCellEdit, u"2145550100"_s);
    // The cell is looked up again, so the check does not depend on the earlier pointer outliving
    // the rewrite.
    QVERIFY(!book.CellAt(1, 2)->hasFormula());
    QCOMPARE(book.CellAt(1, 2)->text(), u"2145550100"_s);
    QCOMPARE(c().call1->text(), QString()); // typing in the bar leaves the number box
}

void TestWorkspace::openReplacesTheWorkbookAndShowsTheSheetPage()
{
    const QString path = m_dir.filePath(u"list.csv"_s);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Starts with the UTF-8 byte order mark. The header becomes row 0, so the person is in row 1,
    // with the name in column 0 and the number in column 1.
    f.write("\xEF\xBB\xBF이름,전화번호\r\n홍길동,2145550101\r\n");
    f.close();
    // Starts away from the sheet page, so that index 1 afterwards proves the switch.
    m_main->SelectPage(2);
    m_prompts->openFiles = {path};
    m_main->actOpen->trigger();
    QVERIFY(m_prompts->boxes.isEmpty());
    QCOMPARE(m_main->Controls().PageControl1->currentIndex(), 1);
    QCOMPARE(m_main->Workbook().CellAt(1, 1)->text(), u"2145550101"_s);
    QCOMPARE(m_main->Workbook().CellAt(1, 0)->text(), u"홍길동"_s);
    const Prompts::FileRequest request = m_prompts->fileRequests.first();
    QVERIFY(request.filter.startsWith(u"All Supported ("_s));
    // Name filters are separated by ";;", so section 0 is the first entry, the one that lists the
    // supported types together.
    for (const char* ext : {"*.xls", "*.xlsx", "*.xlt", "*.xltx", "*.ods", "*.csv"})
        QVERIFY2(request.filter.section(u";;"_s, 0, 0).contains(QLatin1String(ext)), ext);
}

void TestWorkspace::failedOpenKeepsTheWorkbook()
{
    // A mark to recognise the old workbook by after the failed open.
    m_main->Workbook().setCellText(0, 0, u"keep"_s);
    const QString path = m_dir.filePath(u"broken.xlsx"_s);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // An .xlsx file is a zip package, so this one exists and can be read but fails while it is
    // being loaded.
    f.write("not a zip at all");
    f.close();
    m_main->SelectPage(2);
    m_prompts->openFiles = {path};
    m_main->actOpen->trigger();
    QCOMPARE(m_prompts->boxes.size(), 1);
    QCOMPARE(iconName(m_prompts->boxes.first().icon), "error");
    QVERIFY(m_prompts->boxes.first().text.contains(u"broken.xlsx"_s));
    QCOMPARE(m_main->Workbook().CellAt(0, 0)->text(), u"keep"_s);
    QCOMPARE(m_main->Controls().PageControl1->currentIndex(), 2); // not switched
}

void TestWorkspace::saveWritesByExtension()
{
    m_main->Workbook().setCellTexts(0, 0, {{u"홍길동"_s, u"2145550101"_s}});
    const QString path = m_dir.filePath(u"saved.csv"_s);
    // The dialog's default suffix is xls, but the chosen name ends in .csv. Comma-separated text
    // in the file therefore shows that the extension of the name decides the format.
    m_prompts->saveFiles = {path};
    m_main->actSave->trigger();
    QVERIFY(m_prompts->boxes.isEmpty());
    const Prompts::FileRequest request = m_prompts->fileRequests.first();
    QCOMPARE(request.defaultSuffix, u"xls"_s);
    QVERIFY(request.confirmOverwrite);
    QVERIFY(!request.filter.contains(u"All Supported"_s));
    QVERIFY(request.filter.section(u";;"_s, 0, 0).contains(u"*.xls"_s));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Looks for the line inside the file, which leaves a byte order mark and the line ending open.
    QVERIFY(QString::fromUtf8(f.readAll()).contains(u"홍길동,2145550101"_s));
}

void TestWorkspace::printAreaOnASingleCellNeedsOk()
{
    sheet::ReportLink* link = m_main->ComponentPrinterLink1;
    QVERIFY(!link->printArea());
    m_main->SpreadSheet1->setActiveCell(2, 3);
    m_main->SpreadSheet1->select(sheet::CellRange{2, 3, 2, 3});
    // Each trigger on a single cell takes one answer. Cancel must leave the link without an area.
    m_prompts->answers = {Answer::Cancel};
    m_main->actSetPrintArea->trigger();
    QCOMPARE(m_prompts->boxes.size(), 1);
    QVERIFY(m_prompts->boxes.first().text.startsWith(u"You've selected a single cell for print area.\r\n\r\n"_s));
    QCOMPARE(m_prompts->boxes.first().buttons, Prompts::Buttons::OkCancel);
    QVERIFY(!link->printArea());
    // The selection is unchanged and only the answer differs. The recorded boxes are not cleared,
    // so the total is 2 from here on.
    m_prompts->answers = {Answer::Ok};
    m_main->actSetPrintArea->trigger();
    QVERIFY(link->printArea() && link->printArea()->isSingleCell());
    // Rows 0 to 9 in columns 0 to 1. The bounds are zero-based and inclusive, which is why bottom
    // reads 9 for ten rows.
    m_main->SpreadSheet1->select(sheet::CellRange{0, 0, 9, 1});
    m_main->actSetPrintArea->trigger();
    QCOMPARE(m_prompts->boxes.size(), 2); // no question for a block
    QCOMPARE(link->printArea()->bottom, 9);
    m_main->actClearPrintArea->trigger();
    QVERIFY(!link->printArea());
}

void TestWorkspace::menusAndToolbar()
{
    QStringList menus;
    for (QAction* a : m_main->menuBar()->actions())
        menus << a->text();
    // Comparing whole lists fixes the order and the number of entries as well as the captions, so
    // adding a menu means changing this list.
    QCOMPARE(menus, QStringList({u"&File"_s, u"&Edit"_s, u"&Options"_s, u"&Help"_s}));
    QStringList file;
    // Separators are written as "-" so that the grouping is checked too.
    for (QAction* a : m_main->miFile->actions())
        file << (a->isSeparator() ? u"-"_s : a->text());
    QCOMPARE(file, QStringList({u"&Open"_s, u"&Save"_s, u"&Recent Files"_s, u"-"_s, u"Print &Area"_s, u"Page &Setup"_s,
                                u"Print Pre&view"_s, u"&Print"_s, u"-"_s, u"E&xit"_s}));
    QStringList tools;
    for (QAction* a : m_main->ToolBar1->actions())
        tools << (a->isSeparator() ? u"-"_s : a->objectName());
    // Buttons are compared by object name, so a changed caption does not fail this list but a
    // renamed action does.
    QCOMPARE(tools, QStringList({u"actPageSetup"_s, u"actPreview"_s, u"actPrint"_s, u"actDesigner"_s,
                                 u"actImageAntiAliasing"_s, u"-"_s, u"actOpen"_s, u"actSave"_s, u"actCut"_s,
                                 u"actCopy"_s, u"actPaste"_s}));
    QCOMPARE(m_main->actSave->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    QCOMPARE(m_main->actExit->shortcut(), QKeySequence(Qt::ALT | Qt::Key_X));
    QVERIFY(!m_main->actVendorOnTheWeb->isVisible());
}

void TestWorkspace::dialogsLook()
{
    sheet::PrintingController& controller = sheet::PrintingController::instance();
    QVERIFY(m_main->miUltraFlat->isChecked());
    QVERIFY(m_main->miNativeStyle->isChecked());
    m_main->miFlat->trigger();
    // The kind and the native switch are separate states: choosing a kind also turns native off,
    // while toggling native leaves the kind alone.
    QCOMPARE(controller.kind(), sheet::PrintingController::Kind::Flat);
    QVERIFY(!m_main->miNativeStyle->isChecked());
    QVERIFY(!controller.nativeStyle());
    m_main->miNativeStyle->trigger(); // on, the kind stays
    QVERIFY(controller.nativeStyle());
    QCOMPARE(controller.kind(), sheet::PrintingController::Kind::Flat);
    m_main->miNativeStyle->trigger(); // off again
    QVERIFY(!controller.nativeStyle());
    // Native is turned on once more so that choosing Office11 has something to turn off.
    m_main->miNativeStyle->trigger();
    m_main->miOffice11->trigger(); // any kind turns native off
    QVERIFY(!controller.nativeStyle());
    QCOMPARE(controller.kind(), sheet::PrintingController::Kind::Office11);
    QVERIFY(m_main->miOffice11->isChecked() && !m_main->miFlat->isChecked());
}

void TestWorkspace::imageAntiAliasingToggles()
{
    TBasicMainForm frame; // its creation step turns the switch on
    QVERIFY(sheet::PrintingController::imageAntiAliasing());
    // The switch is static, so this window's action flips the value that the frame's creation has
    // just set.
    m_main->actImageAntiAliasing->trigger();
    QVERIFY(!sheet::PrintingController::imageAntiAliasing());
    m_main->actImageAntiAliasing->trigger();
    QVERIFY(sheet::PrintingController::imageAntiAliasing());
}

void TestWorkspace::previewStylesOnlyInTheFrame()
{
    TBasicMainForm frame;
    const QList<QAction*> styles = frame.miPreviewDialogStyles->actions();
    QCOMPARE(styles.size(), sheet::PrintingController::previewStyles().size());
    // Counts entries that are checked and also carry the name of the controller's current style;
    // each match adds 1, so the total must be exactly 1.
    int checked = 0;
    for (QAction* a : styles)
        checked += a->isChecked() && a->text() == sheet::PrintingController::instance().currentPreviewStyle();
    QCOMPARE(checked, 1);
    QVERIFY(m_main->miPreviewDialogStyles->actions().isEmpty());
}

void TestWorkspace::aboutBoxReadsOnceAndSitsBeside()
{
    QFile f(aboutPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The mark and the CRLF are there to be converted: the box shows no mark, plain line feeds and
    // a final line end that the file does not have.
    f.write("\xEF\xBB\xBFMerolin LMS\r\n장문 메시지");
    f.close();
    const QRect work = m_main->screen()->availableGeometry();
    // The box cannot fit to the right: it ends flush with the work area and the
    // main window moves left by the same amount, stopping at 0.
    m_main->move(work.left() + 100, work.top() + 20);
    m_main->actAbout->trigger();
    TformAbout* about = m_main->AboutBox();
    QVERIFY(about && about->isVisible());
    QCOMPARE(about->redDescription->toPlainText(), u"Merolin LMS\n장문 메시지\n"_s);
    QCOMPARE(about->frameGeometry().right(), work.right());
    QCOMPARE(about->frameGeometry().height(), m_main->frameGeometry().height());
    QCOMPARE(m_main->pos().x(), 0);
    // Later uses show the same box with the text read the first time.
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Text that would show up if the file were read a second time.
    f.write("changed");
    f.close();
    about->hide();
    const QPoint kept = about->pos();
    // With the main window moved, an unchanged box position shows that the box is placed only when
    // it is first made.
    m_main->move(0, 0);
    m_main->actAbout->trigger();
    QCOMPARE(m_main->AboutBox(), about);
    QCOMPARE(about->pos(), kept);
    QCOMPARE(about->redDescription->toPlainText(), u"Merolin LMS\n장문 메시지\n"_s);
    // A window of its own (the program's, not the main window's child), closed by Esc.
    QVERIFY(!about->parentWidget());
    about->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(about));
    QTest::keyClick(about, Qt::Key_Escape);
    QVERIFY(!about->isVisible());
}

void TestWorkspace::missingAboutFileIsAnErrorAndRetried()
{
    // Covers a file left behind by a run that ended before its cleanup().
    QFile::remove(aboutPath());
    m_main->actAbout->trigger();
    QCOMPARE(m_prompts->boxes.size(), 1);
    QCOMPARE(iconName(m_prompts->boxes.first().icon), "error");
    QVERIFY(m_prompts->boxes.first().text.contains(u"About.txt"_s));
    // A failed read leaves no box behind, which is what lets the next use try again; a successful
    // one is kept.
    QVERIFY(!m_main->AboutBox());
    QFile f(aboutPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("hello");
    f.close();
    m_main->actAbout->trigger();
    QVERIFY(m_main->AboutBox());
}

// Creates the QApplication that widgets need and runs the slots in the order they are declared.
// The moc file is included below because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestWorkspace)
#include "test_workspace.moc"
