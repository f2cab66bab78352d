#pragma once

#include <QDialog>

#include <functional>
#include <memory>

namespace Ui {
class TFrmMainLoginDlg;
}
class QLineEdit;
class QCheckBox;

// The sign-in dialog: checks a user ID and password against the administrator
// accounts, fills the account context and remembers the ID in the settings file.
class TFrmMainLoginDlg : public QDialog
{
    Q_OBJECT
public:
    explicit TFrmMainLoginDlg(QWidget* parent = nullptr);
    ~TFrmMainLoginDlg() override;

    // 1 when an administrator account matches, 0 otherwise; Query1 stays open on it.
    int AuthenticUser(const QString& UserName, const QString& password);

    int AttemptCount() const { return m_attemptCount; }

    // The registration window, made on first use by this factory.
    void setRegistrationWindowFactory(std::function<QWidget*()> factory);

    QLineEdit* UserID() const;
    QLineEdit* Password() const;
    QCheckBox* CheckBox1() const;

    // Event handlers, each run under the error guard by the dialog itself.
    void FormShow();
    void OKBtnClick();
    void CancelBtnClick();
    void LabelRegistClick();
    void Label4Click();
    void Image5Click();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();

    std::unique_ptr<Ui::TFrmMainLoginDlg> ui;
    int m_attemptCount = 0;
    std::function<QWidget*()> m_registrationFactory;
    QWidget* m_registration = nullptr;
};

// The process-wide sign-in dialog.
extern TFrmMainLoginDlg* FrmMainLoginDlg;
