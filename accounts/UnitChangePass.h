#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TFrmChangePass;
}
class QLineEdit;
class TFrmMainLoginDlg;

// The password dialog: the signed-in administrator changes the account's
// password after confirming the current one.
class TFrmChangePass : public QDialog
{
    Q_OBJECT
public:
    // login: the sign-in dialog whose ID box holds the signed-in ID and whose
    // check confirms the current password; null: the process-wide one.
    explicit TFrmChangePass(QWidget* parent = nullptr, TFrmMainLoginDlg* login = nullptr);
    ~TFrmChangePass() override;

    QLineEdit* Edit1() const;
    QLineEdit* Edit2() const;
    QLineEdit* Edit3() const;

    // Event handlers.
    void FormShow();
    void FormActivate();
    void oxButton1Click();
    void oxButton2Click();

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    TFrmMainLoginDlg* login() const;
    void clearBoxes();

    std::unique_ptr<Ui::TFrmChangePass> ui;
    TFrmMainLoginDlg* m_login;
};

// The process-wide password dialog.
extern TFrmChangePass* FrmChangePass;
