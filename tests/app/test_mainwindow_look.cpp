// How the main window looks and reads: names for a screen reader, the Tab
// order out of every message box, fonts and weights, the registration
// window's boxes, panels that fit from small to large windows.
#include "MainWindowTest.h"

class TestMainWindow : public MainWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase() { startUp(u"mainwindow_look"_s); }
    void init() { prepare(); }
    void cleanup() { finish(); }
    void inputControlsHaveNames();
    void tabLeavesEveryMemo_data();
    void tabLeavesEveryMemo();
    void controlsHaveTheirFontAndWeight_data();
    void controlsHaveTheirFontAndWeight();
    void boxesFromTheRegistrationWindowUseOrdinaryColours();
    void panelsFitFromSmallToLarge_data();
    void panelsFitFromSmallToLarge();
};

namespace {
// The shown input controls under `root` that a screen reader would announce
// without a name, by object name; the cells of grids are not walked.
QStringList unnamedInputs(QWidget* root)
{
    static const QSet<QAccessible::Role> inputs = {QAccessible::EditableText, QAccessible::ComboBox,
                                                   QAccessible::SpinBox,      QAccessible::List,
                                                   QAccessible::Table,        QAccessible::Tree,
                                                   QAccessible::CheckBox,     QAccessible::RadioButton};
    QStringList unnamed;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* a) {
        if (!a)
            return;
        auto* widget = qobject_cast<QWidget*>(a->object());
        if (widget && !widget->isVisible())
            return;
        if (inputs.contains(a->role())) {
            if (a->text(QAccessible::Name).trimmed().isEmpty())
                unnamed << (widget && !widget->objectName().isEmpty() ? widget->objectName()
                                                                      : QString::fromLatin1(a->object()->metaObject()->className()));
            if (a->role() == QAccessible::Table || a->role() == QAccessible::List || a->role() == QAccessible::Tree)
                return;
        }
        for (int i = 0; i < a->childCount(); ++i)
            walk(a->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(root));
    return unnamed;
}
} // namespace

void TestMainWindow::inputControlsHaveNames()
{
    auto* form = m_app->MainForm();
    QStringList unnamed;
    for (QWidget* page : {static_cast<QWidget*>(c().TabSheet2), static_cast<QWidget*>(c().TabSheet3),
                          static_cast<QWidget*>(form->Inbox())}) {
        c().PageControl1->setCurrentWidget(page);
        QCoreApplication::processEvents();
        unnamed << unnamedInputs(form);
    }
    // The sign-in dialog, as it shows before the window.
    m_app->LoginDialog()->show();
    QCoreApplication::processEvents();
    unnamed << unnamedInputs(m_app->LoginDialog());
    m_app->LoginDialog()->hide();
    unnamed.removeDuplicates();
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u", "_s)));
}

void TestMainWindow::tabLeavesEveryMemo_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("memo");
    QTest::newRow("sheet message") << 1 << u"Memo1"_s;
    QTest::newRow("single message") << 1 << u"txtMsg"_s;
    QTest::newRow("members message") << 0 << u"Memo2"_s;
    QTest::newRow("member message") << 0 << u"Memo3"_s;
}

void TestMainWindow::tabLeavesEveryMemo()
{
    QFETCH(int, page);
    QFETCH(QString, memo);
    m_app->MainForm()->SelectPage(page);
    auto* box = m_app->MainForm()->findChild<TMemo*>(memo);
    QVERIFY(box);
    m_app->MainForm()->activateWindow();
    box->setFocus();
    QTRY_VERIFY(box->hasFocus());
    QTest::keyClicks(box, u"ab"_s);
    QTest::keyClick(box, Qt::Key_Tab);
    QCOMPARE(box->Text(), u"ab"_s);
    QVERIFY(!box->hasFocus());
    m_app->MainForm()->SelectPage(1);
}

void TestMainWindow::controlsHaveTheirFontAndWeight_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("bold");
    // The top bar: the window's font, bold.
    QTest::newRow("count caption") << u"Label3"_s << 11 << true;
    QTest::newRow("password button") << u"Button1"_s << 11 << true;
    // Side panels: boxes regular, sender captions bold.
    QTest::newRow("sheet message") << u"Memo1"_s << 13 << false;
    QTest::newRow("sender name") << u"Edit2"_s << 13 << false;
    QTest::newRow("recipient box") << u"call1"_s << 13 << false;
    QTest::newRow("sender caption") << u"Label4"_s << 13 << true;
    // The cell text bar takes the tab control's bold.
    QTest::newRow("cell text bar") << u"edtCellEdit"_s << 13 << true;
    QTest::newRow("tabs") << u"PageControl1"_s << 13 << true;
}

void TestMainWindow::controlsHaveTheirFontAndWeight()
{
    QFETCH(QString, control);
    QFETCH(int, pixels);
    QFETCH(bool, bold);
    auto* w = m_app->MainForm()->findChild<QWidget*>(control);
    QVERIFY(w);
    const QFontInfo shown(w->font());
    QCOMPARE(shown.pixelSize(), pixels);
    QCOMPARE(shown.bold(), bold);
    // Hangul, Latin letters and digits come from one installed family.
    QVERIFY2(shown.family().startsWith(u"Noto Sans CJK"_s), qPrintable(shown.family()));
}

void TestMainWindow::boxesFromTheRegistrationWindowUseOrdinaryColours()
{
    QDialog* registration = m_app->RegistrationWindow();
    registration->show();
    registration->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(registration));
    QtPrompts real;
    Prompts::setBackend(&real);
    QColor words;
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QLabel* label : box->findChildren<QLabel*>())
            if (label->text() == u"확인해 주세요."_s)
                words = label->palette().color(label->foregroundRole());
        box->accept();
    });
    Prompts::warning(u"확인해 주세요."_s);
    Prompts::setBackend(m_prompts.get());
    registration->hide();
    QVERIFY(words.isValid());
    QCOMPARE(words, QApplication::palette().color(QPalette::WindowText));
}

void TestMainWindow::panelsFitFromSmallToLarge_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("900 x 600") << QSize(900, 600);
    QTest::newRow("default") << QSize(1042, 680);
    QTest::newRow("1280 x 800") << QSize(1280, 800);
}

// Every control of the side panels shows whole inside its panel, none over
// another, the page tabs whole too.
void TestMainWindow::panelsFitFromSmallToLarge()
{
    QFETCH(QSize, size);
    TSpreadSheetForm* form = m_app->MainForm();
    form->resize(size);
    QTRY_COMPARE(form->size(), size);
    QCoreApplication::processEvents();
    for (QWidget* panel : {static_cast<QWidget*>(c().Panel1), static_cast<QWidget*>(c().Panel4)}) {
        QList<QWidget*> shown;
        for (QWidget* w : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->isVisible())
                shown << w;
        QVERIFY(shown.size() > 5);

        for (QWidget* w : shown) {
            QVERIFY2(panel->rect().contains(w->geometry()), qPrintable(w->objectName()));
            // Never squeezed below what it needs (within the height it is allowed):
            // its own minimum where it has one (a memo's is 60 px), else its hint, as layouts take it.
            const int least = w->minimumHeight() > 0 ? w->minimumHeight() : w->minimumSizeHint().height();
            const int needs = std::min(least, w->maximumHeight());
            QVERIFY2(w->height() >= needs, qPrintable(w->objectName() + u" %1 < %2"_s.arg(w->height()).arg(needs)));
            for (QWidget* other : shown)
                QVERIFY2(w == other || !w->geometry().intersects(other->geometry()),
                         qPrintable(w->objectName() + u" / "_s + other->objectName()));
        }
    }
    QTabBar* tabs = c().PageControl1->tabBar();
    for (int i = 1; i < tabs->count(); ++i)
        QVERIFY2(tabs->rect().contains(tabs->tabRect(i)), qPrintable(tabs->tabText(i)));
}

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow_look.moc"
