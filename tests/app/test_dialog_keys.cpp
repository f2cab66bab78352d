// Every dialog from the keyboard: Tab reaches each control once, in reading
// order where the dialog is one column of fields; Escape closes; Enter does
// the dialog's main command.
#include "ScriptedPrompts.h"

#include "accounts/UnitChangePass.h"
#include "accounts/UnitCreateAccount.h"
#include "accounts/UnitMainLogin.h"
#include "data/DataModule.h"
#include "platform/QtPrompts.h"
#include "sheet/model/Workbook.h"
#include "sheet/print/DesignerDialog.h"
#include "sheet/print/PageSetupDialog.h"
#include "sheet/print/PageViewer.h"
#include "sheet/print/ReportLink.h"
#include "sheet/widget/FormatCellsDialog.h"
#include "sheet/widget/ShiftDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(std::function<QDialog*()>)
Q_DECLARE_METATYPE(Prompts::Buttons)
Q_DECLARE_METATYPE(Prompts::Answer)

namespace {

using Factory = std::function<QDialog*()>;

enum class Enter { Accepts, ShowsABox, Nothing };

QString nameOf(const QWidget* w)
{
    return w ? (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName())
             : u"(none)"_s;
}

// Whether a user could put the focus on w with Tab: shown, enabled, taking
// Tab focus, and not on a hidden page.
bool reachable(QWidget* w, QWidget* dialog)
{
    if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(dialog) || !w->isEnabled() || w->focusProxy())
        return false;
    // A QTabWidget's pages are stacked; only the current one counts.
    for (QWidget* p = w->parentWidget(); p && p != dialog; p = p->parentWidget())
        if (!p->isVisible())
            return false;
    return true;
}

} // namespace

class TestDialogKeys : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tabReachesEveryControlOnce_data();
    void tabReachesEveryControlOnce();
    void escapeCloses_data() { tabReachesEveryControlOnce_data(); }
    void escapeCloses();
    void enterDoesTheMainCommand_data() { tabReachesEveryControlOnce_data(); }
    void enterDoesTheMainCommand();
    void reportBoxFromTheKeyboard_data();
    void reportBoxFromTheKeyboard();
    void questionsAnswerByTheirKeys_data();
    void questionsAnswerByTheirKeys();

private:
    std::unique_ptr<ScriptedPrompts> m_prompts;
    std::unique_ptr<TDM> m_dm; // registration checks an empty form before it asks the database anything
};

void TestDialogKeys::initTestCase()
{
    m_prompts = std::make_unique<ScriptedPrompts>();
    m_dm = std::make_unique<TDM>();
}

void TestDialogKeys::tabReachesEveryControlOnce_data()
{
    QTest::addColumn<Factory>("make");
    QTest::addColumn<bool>("oneColumn"); // fields one under another: Tab goes down the page
    QTest::addColumn<int>("enter");
    QTest::newRow("sign-in") << Factory([] { return new TFrmMainLoginDlg; }) << false << int(Enter::ShowsABox);
    QTest::newRow("password change") << Factory([] { return new TFrmChangePass; }) << true << int(Enter::ShowsABox);
    QTest::newRow("registration") << Factory([] { return new TFrmCreateAccount; }) << false << int(Enter::ShowsABox);
    QTest::newRow("insert cells")
        << Factory([] { return new sheet::ShiftDialog(sheet::ShiftDialog::Mode::Insert); }) << true << int(Enter::Accepts);
    QTest::newRow("format cells") << Factory([] { return new sheet::FormatCellsDialog(sheet::CellFormat{}); }) << false
                                  << int(Enter::Accepts);
    QTest::newRow("page setup") << Factory([] { return new sheet::PageSetupDialog(sheet::PrintOptions{}); })
                                << false << int(Enter::Accepts);
    QTest::newRow("report designer")
        << Factory([] { return new sheet::DesignerDialog(sheet::PrintOptions{}); }) << false
        << int(Enter::Accepts);
    QTest::newRow("print preview") << Factory([] {
        static sheet::Workbook book;
        static sheet::ReportLink link(book);
        return new sheet::PageViewer(link);
    }) << false << int(Enter::Nothing);
}

void TestDialogKeys::tabReachesEveryControlOnce()
{
    QFETCH(Factory, make);
    QFETCH(bool, oneColumn);
    std::unique_ptr<QDialog> dialog(make());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    QWidget* start = QApplication::focusWidget();
    QVERIFY2(start && dialog->isAncestorOf(start), "no control has the focus when the dialog opens");

    QList<QWidget*> cycle{start};
    for (int i = 0; i < 200; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        QVERIFY2(now && dialog->isAncestorOf(now), qPrintable(u"Tab left the dialog after "_s + nameOf(cycle.last())));
        if (now == start)
            break;
        QVERIFY2(!cycle.contains(now), qPrintable(u"Tab comes back to "_s + nameOf(now) + u" before the first control"_s));
        cycle << now;
    }
    QVERIFY2(QApplication::focusWidget() == start, "Tab never came back to the first control");

    QStringList missed;
    for (QWidget* w : dialog->findChildren<QWidget*>())
        if (reachable(w, dialog.get()) && !cycle.contains(w))
            missed << nameOf(w);
    QVERIFY2(missed.isEmpty(), qPrintable(u"Tab never reaches: "_s + missed.join(u", "_s)));

    if (oneColumn) {
        // Down the page, one control after another (the first may be anywhere).
        for (qsizetype i = 1; i + 1 < cycle.size(); ++i) {
            const QPoint a = cycle[i]->mapTo(dialog.get(), cycle[i]->rect().center());
            const QPoint b = cycle[i + 1]->mapTo(dialog.get(), cycle[i + 1]->rect().center());
            const bool sameRow = qAbs(a.y() - b.y()) < qMin(cycle[i]->height(), cycle[i + 1]->height()) / 2;
            QVERIFY2(b.y() > a.y() || (sameRow && b.x() > a.x()),
                     qPrintable(u"Tab goes back up from "_s + nameOf(cycle[i]) + u" to "_s + nameOf(cycle[i + 1])));
        }
    }
}

void TestDialogKeys::escapeCloses()
{
    QFETCH(Factory, make);
    std::unique_ptr<QDialog> dialog(make());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QVERIFY(m_prompts->boxes.isEmpty());
}

void TestDialogKeys::enterDoesTheMainCommand()
{
    QFETCH(Factory, make);
    QFETCH(int, enter);
    m_prompts->clear();
    std::unique_ptr<QDialog> dialog(make());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    // From the last text field, where a user ends filling the form in.
    QWidget* field = QApplication::focusWidget();
    for (QLineEdit* e : dialog->findChildren<QLineEdit*>())
        if (reachable(e, dialog.get()) && !e->isReadOnly())
            field = e;
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    if (Enter(enter) == Enter::Nothing) {
        QVERIFY(dialog->isVisible());
        QVERIFY(m_prompts->boxes.isEmpty());
    } else if (Enter(enter) == Enter::Accepts) {
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
    } else {
        // The form is empty: the main command runs and says what is missing.
        QVERIFY2(!m_prompts->boxes.isEmpty(), "Enter did nothing");
    }
}

void TestDialogKeys::reportBoxFromTheKeyboard_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<int>("answer"); // the action's index; -1: 확인 or closed
    QTest::newRow("Enter: 확인") << QList<int>{Qt::Key_Return} << -1;
    QTest::newRow("Escape: closed") << QList<int>{Qt::Key_Escape} << -1;
    // From the list, Tab reaches the action (0: Tab until it has the focus), then Space presses it.
    QTest::newRow("Tab to the action, Space") << QList<int>{0, Qt::Key_Space} << 0;
}

// The box at the end of a batch, with its list and the button that copies
// the unsent recipients into a new sheet.
void TestDialogKeys::reportBoxFromTheKeyboard()
{
    QFETCH(QList<int>, keys);
    QFETCH(int, answer);
    QtPrompts real;
    Prompts::Report report;
    report.summary = u"완료: 발송 497 · 거부 3"_s;
    report.details = u"2145550101 거부\n2145550102 거부\n2145550103 거부"_s;
    report.actions = {u"미발송 수신자를 새 시트로"_s};
    QStringList focusPath;
    bool answeredByKeys = false;
    QTimer::singleShot(0, this, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box)
            return;
        QVERIFY(QTest::qWaitForWindowActive(box));
        focusPath << nameOf(QApplication::focusWidget());
        for (int key : keys) {
            if (key == 0) {
                for (int i = 0; i < 5; ++i) {
                    auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
                    if (button && button->text() == report.actions.first())
                        break;
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                    focusPath << nameOf(QApplication::focusWidget());
                }
                continue;
            }
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
            if (box->isVisible())
                focusPath << nameOf(QApplication::focusWidget());
        }
        answeredByKeys = !box->isVisible();
        if (!answeredByKeys)
            box->close(); // end the box, and fail below
    });
    const int got = real.report(report);
    QVERIFY2(answeredByKeys, qPrintable(u"the keys left the box open: "_s + focusPath.join(u" > "_s)));
    QVERIFY2(got == answer, qPrintable(u"answer %1 after "_s.arg(got) + focusPath.join(u" > "_s)));
}

void TestDialogKeys::questionsAnswerByTheirKeys_data()
{
    QTest::addColumn<Prompts::Buttons>("buttons");
    QTest::addColumn<int>("key");
    QTest::addColumn<Prompts::Answer>("answer");
    QTest::newRow("Y") << Prompts::Buttons::YesNoCancel << int(Qt::Key_Y) << Prompts::Answer::Yes;
    QTest::newRow("N") << Prompts::Buttons::YesNoCancel << int(Qt::Key_N) << Prompts::Answer::No;
    QTest::newRow("Escape: cancel") << Prompts::Buttons::YesNoCancel << int(Qt::Key_Escape) << Prompts::Answer::Cancel;
    QTest::newRow("Enter: the first button") << Prompts::Buttons::YesNoCancel << int(Qt::Key_Return) << Prompts::Answer::Yes;
    QTest::newRow("Escape on yes/no: no") << Prompts::Buttons::YesNo << int(Qt::Key_Escape) << Prompts::Answer::No;
    QTest::newRow("N on yes/no") << Prompts::Buttons::YesNo << int(Qt::Key_N) << Prompts::Answer::No;
    QTest::newRow("Escape on ok/cancel") << Prompts::Buttons::OkCancel << int(Qt::Key_Escape) << Prompts::Answer::Cancel;
}

// The questions before a send, answered from the keyboard alone.
void TestDialogKeys::questionsAnswerByTheirKeys()
{
    QFETCH(Prompts::Buttons, buttons);
    QFETCH(int, key);
    QFETCH(Prompts::Answer, answer);
    QtPrompts real;
    bool answeredByKeys = false;
    QTimer::singleShot(0, this, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box)
            return;
        QVERIFY(QTest::qWaitForWindowActive(box));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QTRY_VERIFY(!box->isVisible());
        answeredByKeys = !box->isVisible();
        if (!answeredByKeys)
            box->close();
    });
    const Prompts::Answer got = real.message(u"500명에게 보내시겠습니까?"_s, Prompts::Icon::Question, buttons);
    QVERIFY(answeredByKeys);
    QCOMPARE(got, answer);
}

QTEST_MAIN(TestDialogKeys)
#include "test_dialog_keys.moc"
