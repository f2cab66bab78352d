#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSqlDatabase>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <memory>
#include <vector>

#include "platform/AppError.h"

class QSqlQuery;
class QSqlError;

// A statement or a link the database refused, with the server's (or the
// client library's) error number, so that callers can tell a conflict worth
// trying again from a missing table or a lost link.
class TDatabaseError : public AppError
{
public:
    TDatabaseError(const QString& message, int code) : AppError(message), m_code(code) {}
    int code() const noexcept { return m_code; }
    // Another transaction held what this one needed: a deadlock, a lock wait
    // that timed out, or a cluster's certification conflict (reported as a
    // deadlock). Nothing of the transaction was kept; it may simply run again.
    bool Conflict() const noexcept { return m_code == 1213 || m_code == 1205; }
    // The table is not there, or this user may not use it.
    bool Unavailable() const noexcept
    {
        return m_code == 1146 || m_code == 1142 || m_code == 1143 || m_code == 1044;
    }

private:
    int m_code;
};

// One field of the current row. NULL is told apart from empty text.
class TField
{
public:
    TField(QString name, QVariant value) : m_name(std::move(name)), m_value(std::move(value)) {}
    const QString& Name() const { return m_name; }
    bool IsNull() const { return m_value.isNull() || !m_value.isValid(); }
    const QVariant& Value() const { return m_value; }
    // NULL reads as empty text / zero.
    QString AsString() const;
    qint64 AsInteger() const;
    // The value as text; a NULL cannot be turned into text and throws AppError.
    QString AsText() const;

private:
    QString m_name;
    QVariant m_value;
};

// The single database link. Its parameters are "Key=Value" lines; it opens
// itself when a statement runs while it is closed, and it keeps each
// statement prepared, keyed by its text, for as long as the link lives.
class TConnection : public QObject
{
    Q_OBJECT
public:
    explicit TConnection(QObject* parent = nullptr);
    ~TConnection() override;

    QStringList Params;

    // The link is a user's own account in an isolated deployment (the line
    // "Access=isolated"): its tables are views of the organisation's schema,
    // and the balance and the journal's states change only through the
    // schema's procedures.
    bool Isolated() const;
    // A "Key=Value" line of a parameter list: its value (empty when absent),
    // and the line set, in place or added.
    static QString ParamValue(const QStringList& params, const QString& key);
    static void SetParam(QStringList& params, const QString& key, const QString& value);

    void Open();
    void Close();
    bool Connected() const;

    // Opens the link first when it is closed.
    void EnsureOpen();
    // The prepared statement for this text, preparing it on first use.
    QSqlQuery& Prepared(const QString& sql);
    // A failed statement: when the error says the link is gone, close it so
    // that the next statement reconnects. The statement itself is not retried.
    // Throws TDatabaseError.
    [[noreturn]] void Fail(const QSqlError& error, const QString& context);

    // Runs a statement as text, not prepared and not kept: for statements
    // that change the schema or the accounts (the operator's tool), which run
    // once. Throws TDatabaseError.
    void ExecDirect(const QString& sql);

    void StartTransaction();
    void Commit();
    void Rollback();

    // How long a statement waits for a table another session holds (a
    // migration rebuilding it) before the server ends it with error 1205:
    // well inside the link's 60 s read timeout. Links opened later use it.
    static constexpr int TableWaitSeconds = 20;
    static void SetTableWaitSecondsForTesting(int seconds) { s_tableWaitSeconds = seconds; }

    // Statements prepared since the link was opened (for tests and benchmarks).
    int PrepareCount() const { return m_prepareCount; }

private:
    static inline std::atomic<int> s_tableWaitSeconds = TableWaitSeconds;
    QString m_name;
    QSqlDatabase m_db;
    QHash<QString, std::shared_ptr<QSqlQuery>> m_statements;
    int m_prepareCount = 0;
};

// A query object: one statement and, once opened, one result held in memory.
class TQuery : public QObject
{
    Q_OBJECT
public:
    TQuery(TConnection* connection, const QString& name, QObject* parent = nullptr);

    TConnection* Connection() const { return m_connection; }

    void Close();
    void ClearSQL();
    void AddSQL(const QString& line);
    QString SQLText() const;

    void BindText(const QString& name, const QString& value);
    void BindInteger(const QString& name, qint64 value);
    void BindNull(const QString& name); // an integer that has no value
    void BindDateTime(const QString& name, const QDateTime& value);
    // The placeholders ":PREFIX0, :PREFIX1, ..." of an "in (...)" list, each
    // bound to its value.
    QString BindTextList(const QString& prefix, const QStringList& values);
    QString BindIntegerList(const QString& prefix, const QList<qint64>& values);

    // Runs the statement and keeps its rows; the cursor stands on the first row.
    void Open();
    // Runs the statement without a result.
    void ExecSQL();
    qint64 RowsAffected() const { return m_rowsAffected; }
    // The key the last insert was given (AUTO_INCREMENT), invalid when none.
    const QVariant& LastInsertId() const { return m_lastInsertId; }

    bool Active() const { return m_active; }
    int FieldCount() const { return int(m_fieldNames.size()); }
    QString FieldName(int column) const { return m_fieldNames.value(column); }
    int FieldIndex(const QString& name) const; // -1 when absent
    // A field of the current row; all fields read NULL when there is no row.
    // Throws AppError when the result has no such field.
    TField FieldByName(const QString& name) const;
    QVariant Value(int row, int column) const;

    void First();
    void Next();
    bool Eof() const { return m_eof; }
    int RecordCount() const { return int(m_rows.size()); }
    int RecNo() const { return m_row; }
    void SetRecNo(int row);

    // Bound views stop following the cursor while the rows are walked.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return m_disabled > 0; }

signals:
    void resultChanged();
    void currentRowChanged(int row);

private:
    void bind(const QString& name, const QVariant& value);
    void run(bool wantResult);
    void moveTo(int row);

    TConnection* m_connection;
    QStringList m_sql;
    QList<QPair<QString, QVariant>> m_params;
    bool m_active = false;
    QStringList m_fieldNames;
    std::vector<QVariantList> m_rows;
    int m_row = -1;
    bool m_eof = true;
    qint64 m_rowsAffected = 0;
    QVariant m_lastInsertId;
    int m_disabled = 0;
};

// What a procedure left in a session variable (its OUT parameter, e.g.
// "@merolin_out"), read on the query's link by a statement of its own: a
// CALL that returned rows would leave the driver out of step.
QVariant SessionVariable(TQuery& q, const QString& variable);

// The data module: the link and the five query objects every window shares.
class TDM : public QObject
{
    Q_OBJECT
public:
    explicit TDM(QObject* parent = nullptr);
    ~TDM() override;

    TConnection* Connection1;
    TQuery* Query1;       // sign-in, duplicate ID, member list
    TQuery* Query2;       // balance
    TQuery* QueryUpdate;  // charge and history row
    TQuery* Query3;       // history list
    TQuery* QueryCommand; // new account, password change
};

// The process-wide data module.
extern TDM* DM;
