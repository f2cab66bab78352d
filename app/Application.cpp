#include "app/Application.h"

#include "accounts/UnitChangePass.h"
#include "accounts/UnitCreateAccount.h"
#include "accounts/UnitMainLogin.h"
#include "data/DataModule.h"
#include "platform/Guard.h"
#include "ui/BasicMain.h"
#include "ui/SpreadSheetMain.h"

#include <QScreen>

TMerolinApplication::TMerolinApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Merolin"));
    setOrganizationName(QStringLiteral("Merolin"));
    // The program ends when the main window closes, not when its last window
    // happens to close (the sign-in dialog closes before the main window shows).
    setQuitOnLastWindowClosed(false);
}

bool TMerolinApplication::notify(QObject* receiver, QEvent* event)
{
    bool result = false;
    guarded([&] { result = QApplication::notify(receiver, event); });
    return result;
}

TApplicationObjects::TApplicationObjects()
{
    // The main window comes first; it reaches the data module only once shown.
    m_main = std::make_unique<TSpreadSheetForm>();
    m_dm = std::make_unique<TDM>();
    m_printFrame = std::make_unique<TBasicMainForm>();
    m_login = std::make_unique<TFrmMainLoginDlg>();
    // Owned by the main window so that it opens centred over it.
    m_changePass = std::make_unique<TFrmChangePass>(m_main.get(), m_login.get());
    m_createAccount = std::make_unique<TFrmCreateAccount>();
    m_login->setRegistrationWindowFactory([this]() -> QWidget* { return m_createAccount.get(); });
    m_main->setPasswordDialogFactory([this]() -> QDialog* { return m_changePass.get(); });
}

TApplicationObjects::~TApplicationObjects()
{
    // The two windows go before the windows that own them on screen.
    m_createAccount.reset();
    m_changePass.reset();
    m_login.reset();
    m_printFrame.reset();
    m_main.reset();
    m_dm.reset();
}

int TApplicationObjects::Run()
{
    QObject::connect(m_main.get(), &TSpreadSheetForm::terminateRequested, qApp, [] { QCoreApplication::exit(0); });
    if (!m_main->FormShow())
        return 0;
    // Centred on the screen when first shown.
    if (const QScreen* screen = m_main->screen())
        m_main->move(screen->availableGeometry().center() - m_main->rect().center());
    m_main->show();
    return QApplication::exec();
}
