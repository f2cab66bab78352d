#pragma once

// What the main window's test programs share: a private database with one
// organisation, the gateway emulator answering a little slowly, a home
// folder of each test's own, scripted prompts, and the window signed in
// before each test.

#include "GatewayEmulator.h"
#include "ScriptedPrompts.h"
#include "TestDatabase.h"

#include "accounts/UnitCreateAccount.h"
#include "accounts/UnitMainLogin.h"
#include "app/Application.h"
#include "app/DeploymentSettings.h"
#include "app/common.h"
#include "data/DataModule.h"
#include "messaging/gateway/MessageLength.h"
#include "platform/IniFile.h"
#include "platform/QtPrompts.h"
#include "platform/Shell.h"
#include "sheet/model/Workbook.h"
#include "sheet/widget/SheetView.h"
#include "sheet/widget/SpreadSheetWidget.h"
#include "ui/SpreadSheetMain.h"
#include "ui/history/HistoryPage.h"
#include "ui/inbox/InboxModel.h"
#include "ui/inbox/InboxPage.h"
#include "ui/send/RecipientCheckPanel.h"
#include "ui/send/SendStrip.h"
#include "ui/widgets/Memo.h"
#include "ui_SpreadSheetMain.h"

#include <QAccessible>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QWheelEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QUrlQuery>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QElapsedTimer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QDragEnterEvent>
#include <QUrl>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

using namespace Qt::StringLiterals;
using Prompts::Answer;

// 15:00 in New York, 12:00 in Los Angeles, 09:00 in Honolulu.
inline const QDateTime kDaytime(QDate(2026, 6, 10), QTime(19, 0), Qt::UTC);

class MainWindowTest : public QObject
{
protected:
    // The test program's own database, by name, and the emulator.
    void startUp(const QString& database);
    // Before each test: empty tables, one account, a new home, signed in.
    void prepare();
    // After each test: no send left running, the window gone.
    void finish();

    Ui::TSpreadSheetFormContent& c() { return m_app->MainForm()->Controls(); }
    bool sending() { return m_app->MainForm()->Session().Busy(); }
    // A sheet of `count` recipients and a filled left panel.
    void signIn();
    void fillSheet(int count)
    {
        QList<QStringList> rows;
        for (int i = 0; i < count; ++i)
            rows.append({u"수신자%1"_s.arg(i + 1), u"21455501%1"_s.arg(i, 2, 10, QLatin1Char('0'))});
        m_app->MainForm()->Workbook().setCellTexts(0, 0, rows);
        c().Edit2->setText(u"새벽교회"_s);
        c().Memo1->SetText(u"안내"_s);
    }
    int logRows() { return m_db->scalar(u"select count(*) from smslog"_s).toInt(); }

    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<GatewayEmulator> m_emulator;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<ScriptedPrompts> m_prompts;
    std::unique_ptr<TApplicationObjects> m_app;
    QStringList m_opened;
};

inline void MainWindowTest::startUp(const QString& database)
{
    m_db = std::make_unique<TestDatabase>(database);
    // Answers take a little while, so that a send is still under way when the
    // test acts on the window.
    GatewayEmulator::Options options;
    options.latencyMs = 40;
    m_emulator = std::make_unique<GatewayEmulator>(options);
    m_emulator->start();
    Shell::setOpener([this](const QString& a) { m_opened << a; });
}

inline void MainWindowTest::prepare()
{
    m_db->clearTables();
    TestDatabase::Account account;
    account.sid = m_emulator->options().sid;
    account.token = m_emulator->options().token;
    m_db->addAccount(account);
    m_emulator->clearRequests();
    m_opened.clear();
    m_home = std::make_unique<QTemporaryDir>();
    qputenv("HOME", m_home->path().toUtf8());
    AccountContext() = {};
    DeploymentSettings d = m_db->deployment();
    d.TwilioBaseAddress = m_emulator->baseAddress();
    d.CaFile = m_emulator->caFile();
    d.ConcurrentSends = 2;
    Deployment() = d;
    m_prompts = std::make_unique<ScriptedPrompts>();
    signIn();
}

inline void MainWindowTest::signIn()
{
    m_app = std::make_unique<TApplicationObjects>();
    QTimer::singleShot(0, this, [this] {
        m_app->LoginDialog()->UserID()->setText(u"admin@church.org"_s);
        m_app->LoginDialog()->Password()->setText(u"secret1"_s);
        m_app->LoginDialog()->OKBtnClick();
    });
    QVERIFY(m_app->MainForm()->FormShow());
    // Daytime from Hawaii to the east coast: no send asks about recipients at night.
    m_app->MainForm()->Session().Now = [] { return kDaytime; };
    m_app->MainForm()->RecipientCheck->Now = [] { return kDaytime; };
    m_app->MainForm()->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_app->MainForm()));
}

inline void MainWindowTest::finish()
{
    QTRY_VERIFY_WITH_TIMEOUT(!sending(), 30000);
    m_app.reset();
    m_prompts.reset();
}
