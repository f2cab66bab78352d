#include "app/Application.h"

#include "accounts/UnitChangePass.h"
#include "accounts/UnitCreateAccount.h"
#include "accounts/UnitMainLogin.h"
#include "data/DataModule.h"
#include "platform/Fonts.h"
#include "platform/Guard.h"
#include "ui/BasicMain.h"
#include "ui/SpreadSheetMain.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QTranslator>

using namespace Qt::StringLiterals;

TMerolinApplication::TMerolinApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Merolin"));
    setOrganizationName(QStringLiteral("Merolin"));
    // The program ends when the main window closes, not when its last window
    // happens to close (the sign-in dialog closes before the main window shows).
    setQuitOnLastWindowClosed(false);
    // One family for Hangul, Latin and digits in every window and box.
    QFont base = font();
    base.setFamilies(Fonts::Families());
    setFont(base);
    // Qt's own dialogs and buttons (files, printing, Yes/No) speak Korean.
    auto* qtTexts = new QTranslator(this);
    if (qtTexts->load(QLocale(QLocale::Korean, QLocale::SouthKorea), u"qt"_s, u"_"_s,
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(qtTexts);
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
