#pragma once

#include "accounts/Registration.h"

#include <QDialog>

#include <memory>

class TConnection;
class TQuery;

namespace Ui {
class TFrmCreateAccount;
}
class TTwilioSMS;

// The registration window: a new organisation creates its administrator
// account, which is announced to it by SMS from the operator's own account.
// Shown without blocking, above the sign-in dialog; hiding keeps the entries.
class TFrmCreateAccount : public QDialog
{
    Q_OBJECT
public:
    explicit TFrmCreateAccount(QWidget* parent = nullptr);
    ~TFrmCreateAccount() override;

    // The fixed text of the upper part, lines joined by CR LF.
    static QString MemoText(const QString& supportEmail);

    // Event handlers.
    void Button1Click();
    void MoveBtnClick();
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn8Click();

    bool ValidateInput();
    bool EmailExists();
    static bool IsAllDigits(const QString& text) { return Registration::IsAllDigits(text); }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Registration::Entries entries() const;
    void focus(Registration::Field field);
    void sendNotice(const Registration::AccountRow& row);
    // The query registration asks through: `shared`, or, isolated, the
    // registrar's own link (opened on first use). Throws AppError when the
    // deployment names no registrar.
    TQuery& registrationQuery(TQuery& shared);

    std::unique_ptr<Ui::TFrmCreateAccount> ui;
    // The operator's notification account has a client of its own, so the
    // organisation's client never carries the operator's credentials.
    std::unique_ptr<TTwilioSMS> m_notifier;
    std::unique_ptr<TConnection> m_registrar;
    std::unique_ptr<TQuery> m_registrarQuery;
    bool m_placed = false;
};

// The process-wide registration window.
extern TFrmCreateAccount* FrmCreateAccount;
