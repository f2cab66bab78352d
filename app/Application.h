#pragma once

#include <QApplication>

#include <memory>

class TSpreadSheetForm;
class TDM;
class TBasicMainForm;
class TFrmMainLoginDlg;
class TFrmChangePass;
class TFrmCreateAccount;

// The application object: an error that escapes an event handler ends in the
// error box instead of ending the process.
class TMerolinApplication : public QApplication
{
public:
    TMerolinApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The objects the program is made of, created once in this order and kept
// until the process ends.
class TApplicationObjects
{
public:
    TApplicationObjects();
    ~TApplicationObjects();

    TSpreadSheetForm* MainForm() const { return m_main.get(); }
    TDM* DataModule() const { return m_dm.get(); }
    TFrmMainLoginDlg* LoginDialog() const { return m_login.get(); }
    TFrmChangePass* PasswordDialog() const { return m_changePass.get(); }
    TFrmCreateAccount* RegistrationWindow() const { return m_createAccount.get(); }

    // Runs the start-up sequence, shows the main window and runs the event
    // loop; returns the process exit code.
    int Run();

private:
    std::unique_ptr<TSpreadSheetForm> m_main;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<TBasicMainForm> m_printFrame;
    std::unique_ptr<TFrmMainLoginDlg> m_login;
    std::unique_ptr<TFrmChangePass> m_changePass;
    std::unique_ptr<TFrmCreateAccount> m_createAccount;
};
