/*
 * Keeps a MySQL link per connection object, opened on demand from Key=Value lines, and runs
 * queries over it whose whole result is copied into memory. A query joins its SQL lines, takes the
 * prepared statement for that text from the connection's cache, binds its parameters, executes it
 * and then walks its own rows without the server. Failed statements end in Fail(), which closes a
 * lost link and throws; the next EnsureOpen() connects again. Closing a link discards its prepared
 * statements, so no reference to one may be kept across it. The data module at the end puts five
 * queries on one shared link, and so in one shared transaction.
 */
#include "data/DataModule.h"

#include "data/DatabaseTls.h"
#include "platform/AppError.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <atomic>

using namespace Qt::StringLiterals;

TDM* DM = nullptr;

namespace {

// Client error codes that mean the link itself is gone (server restarted,
// connection killed or timed out), as opposed to a statement that failed.
bool linkLost(const QSqlError& error)
{
    // The codes are kept as text because nativeErrorCode() returns a QString.
    static const QStringList codes = {u"2002"_s, u"2003"_s, u"2006"_s, u"2013"_s,
                                      u"2055"_s, u"4031"_s, u"1927"_s, u"2026"_s};
    return codes.contains(error.nativeErrorCode());
}

// The server's text comes first and the driver's is added only if it says something new: "A" and
// "B" give "A", a line break and "B", while a driver text already contained in the first is
// dropped. The result is never empty.
QString errorText(const QSqlError& error)
{
    QString text = error.databaseText().trimmed();
    const QString driver = error.driverText().trimmed();
    if (text.isEmpty())
        text = driver;
    else if (!driver.isEmpty() && !text.contains(driver))
        text += u"\n"_s + driver;
    return text.isEmpty() ? u"데이터베이스 오류"_s : text;
}

// Links are made on the window's thread and on workers.
std::atomic<int> g_connectionSerial = 0;

} // namespace

// ---------------------------------------------------------------- TField

QString TField::AsString() const { return IsNull() ? QString() : m_value.toString(); }

// Zero stands for NULL and for text that is no number as well as for a real 0, so a caller that
// must tell them apart has to test IsNull() first.
qint64 TField::AsInteger() const { return IsNull() ? 0 : m_value.toLongLong(); }

// The strict counterpart of AsString(): NULL raises an error naming the field instead of passing
// for an empty text.
QString TField::AsText() const
{
    if (IsNull())
        throw AppError(u"'%1' 필드의 값이 NULL이어서 텍스트로 바꿀 수 없습니다."_s.arg(m_name));
    return m_value.toString();
}

// ---------------------------------------------------------------- TConnection

TConnection::TConnection(QObject* parent)
    : QObject(parent), m_name(u"Connection1-%1"_s.arg(++g_connectionSerial))
{
}

// Qt wants every query and every handle on a connection gone before its name is removed, hence
// this order: statements, own handle, name.
TConnection::~TConnection()
{
    m_statements.clear();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

// Builds the link anew from Params, whatever state the old one was in. The old link is given up
// first, so a bad parameter or a failed connect leaves the object closed, not on its former link.
void TConnection::Open()
{
    Close();
    // Close() leaves the handle valid and its name registered with Qt. Both must go before
    // addDatabase() uses the same name again, and the handle first, as it counts as a use of the
    // name.
    if (m_db.isValid()) {
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    QString driver = u"QMYSQL"_s, host, database, user, password;
    int port = 3306;
    DatabaseTls::Options tls;
    for (const QString& line : std::as_const(Params)) {
        // Only the first '=' separates, so "Password=a=b" gives the value "a=b". Lines without one
        // are skipped, and so are unknown keys.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        // The value is not trimmed, since blanks may belong to a password.
        const QString value = line.mid(eq + 1);
        if (key.compare(u"DriverID"_s, Qt::CaseInsensitive) == 0) {
            if (value.compare(u"MySQL"_s, Qt::CaseInsensitive) != 0)
                throw AppError(u"지원하지 않는 데이터베이스 드라이버입니다: %1"_s.arg(value));
        } else if (key.compare(u"Server"_s, Qt::CaseInsensitive) == 0) {
            host = value;
        } else if (key.compare(u"Port"_s, Qt::CaseInsensitive) == 0) {
            port = value.toInt();
        } else if (key.compare(u"Database"_s, Qt::CaseInsensitive) == 0) {
            database = value;
        } else if (key.compare(u"User_Name"_s, Qt::CaseInsensitive) == 0) {
            user = value;
        } else if (key.compare(u"Password"_s, Qt::CaseInsensitive) == 0) {
            password = value;
        } else if (key.compare(u"TlsMode"_s, Qt::CaseInsensitive) == 0) {
            const auto mode = DatabaseTls::parseMode(value);
            if (!mode)
                throw AppError(u"데이터베이스 연결의 TlsMode 값이 올바르지 않습니다 (off, preferred, required): %1"_s.arg(value));
            tls.mode = *mode;
        } else if (key.compare(u"TlsCaFile"_s, Qt::CaseInsensitive) == 0) {
            tls.caFile = value.trimmed();
        }
        // CharacterSet=utf8: the driver talks utf8mb4, the full UTF-8, so that
        // no character a user types is lost on the way.
    }
    if (!QSqlDatabase::isDriverAvailable(driver))
        throw AppError(u"MySQL 데이터베이스 드라이버(QMYSQL)를 불러올 수 없습니다."_s);
    m_db = QSqlDatabase::addDatabase(driver, m_name);
    m_db.setHostName(host);
    m_db.setPort(port);
    m_db.setDatabaseName(database);
    m_db.setUserName(user);
    m_db.setPassword(password);
    // Found rows, not changed rows: an update that matched its row counts even
    // when the new value equals the old one. Timeouts keep a dead server from
    // freezing the window for ever.
    m_db.setConnectOptions(u"CLIENT_FOUND_ROWS;MYSQL_OPT_CONNECT_TIMEOUT=10;"
                           u"MYSQL_OPT_READ_TIMEOUT=60;MYSQL_OPT_WRITE_TIMEOUT=60"_s);
    // The scope has to exist before open() and outlive it, as it is asked afterwards how the
    // attempt went.
    DatabaseTls::Scope scope(tls);
    if (!m_db.open()) {
        // Copied before Close() works on the same driver, so that the message and number are those
        // of the failed connect.
        const QSqlError error = m_db.lastError();
        Close();
        if (scope.noClientLibrary())
            throw AppError(DatabaseTls::noClientLibraryText());
        const QString tlsText = DatabaseTls::failureText(errorText(error), tls, host);
        // With the client's error number: a server still starting is worth
        // another try, as a statement on a lost link is.
        throw TDatabaseError(tlsText.isEmpty() ? errorText(error) : tlsText, error.nativeErrorCode().toInt());
    }
    if (tls.mode == DatabaseTls::Mode::Required && !scope.encrypted()) {
        // The client library enforces this itself; a link in clear must never
        // carry the password or a token all the same.
        Close();
        throw AppError(DatabaseTls::notEncryptedText(tls, host));
    }
    // A table being rebuilt (a migration adding a column copies the whole
    // table) holds every write back. Waited for past the read timeout, the
    // link would drop with the statement's fate unknown; the server ends the
    // wait first instead, with a lock wait timeout that kept nothing.
    QSqlQuery wait(m_db);
    wait.exec(u"SET SESSION lock_wait_timeout = "_s + QString::number(s_tableWaitSeconds));
}

// Statements go before the link they were prepared on, and the count restarts, so it tells the
// preparations made on the current link. SQL texts and rows held by TQuery objects are untouched.
void TConnection::Close()
{
    m_statements.clear();
    m_prepareCount = 0;
    if (m_db.isValid())
        m_db.close();
}

bool TConnection::Connected() const { return m_db.isValid() && m_db.isOpen(); }

void TConnection::EnsureOpen()
{
    if (!Connected())
        Open();
}

// Statements are cached by their exact SQL text, so two queries with the same text share one
// QSqlQuery. That works because run() copies the rows and finishes the statement before it
// returns. The reference holds only until the next Close().
QSqlQuery& TConnection::Prepared(const QString& sql)
{
    EnsureOpen();
    auto it = m_statements.find(sql);
    if (it != m_statements.end())
        return **it;
    auto query = std::make_shared<QSqlQuery>(m_db);
    // Rows are read once from first to last, so the driver need not keep them for moving back;
    // this has to be set before the statement runs.
    query->setForwardOnly(true);
    // Fail() throws, so a statement that could not be prepared never enters the cache.
    if (!query->prepare(sql))
        Fail(query->lastError(), sql);
    ++m_prepareCount;
    return **m_statements.insert(sql, query);
}

// Never returns. On a lost link Close() also destroys the cached statements, so callers pass a
// copy of the error and must not touch their statement afterwards. Inside a transaction the caller
// must stop at the exception: the next statement would open a new link, outside that transaction.
void TConnection::Fail(const QSqlError& error, const QString& context)
{
    Q_UNUSED(context);
    if (linkLost(error))
        Close();
    const int code = error.nativeErrorCode().toInt();
    // The server's lock wait timeout, which the session setting made in Open() can bring about;
    // the link itself is still good.
    if (code == 1205)
        throw TDatabaseError(u"다른 작업이 같은 표나 행을 쥐고 있어 기다리다 멈췄습니다. 데이터베이스 관리자가 표를 바꾸는 "
                             u"작업(data/migrations의 파일 등)을 실행 중이라면 끝난 뒤에 다시 해 주세요.\n"_s
                                 + errorText(error),
                             code);
    throw TDatabaseError(errorText(error), code);
}

// Replaces the query's SQL and parameters and leaves it open on the answer. The name is joined
// into the text because a placeholder can stand only for a value.
QVariant SessionVariable(TQuery& q, const QString& variable)
{
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select "_s + variable + u" as v"_s);
    q.Open();
    return q.Value(0, 0);
}

bool TConnection::Isolated() const
{
    for (const QString& line : Params)
        if (line.compare(u"Access=isolated"_s, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Returns all that follows the first '=', further '=' signs included. A missing key and an empty
// value both give an empty text.
QString TConnection::ParamValue(const QStringList& params, const QString& key)
{
    for (const QString& line : params)
        if (line.section(u'=', 0, 0).compare(key, Qt::CaseInsensitive) == 0)
            return line.section(u'=', 1);
    return QString();
}

// Changes the first matching line in place, so setting a key again does not add a second line. An
// open link is unaffected until the next Open() reads the list.
void TConnection::SetParam(QStringList& params, const QString& key, const QString& value)
{
    for (QString& line : params) {
        if (line.section(u'=', 0, 0).compare(key, Qt::CaseInsensitive) == 0) {
            line = key + u'=' + value;
            return;
        }
    }
    params << key + u'=' + value;
}

void TConnection::ExecDirect(const QString& sql)
{
    EnsureOpen();
    QSqlQuery q(m_db);
    if (!q.exec(sql))
        Fail(q.lastError(), sql);
}

void TConnection::StartTransaction()
{
    EnsureOpen();
    if (!m_db.transaction())
        Fail(m_db.lastError(), u"START TRANSACTION"_s);
}

// Does not call EnsureOpen(): a new link would know nothing of the transaction begun on the old
// one.
void TConnection::Commit()
{
    if (!m_db.commit())
        Fail(m_db.lastError(), u"COMMIT"_s);
}

// Does nothing without a link, because the server drops an open transaction when its connection
// ends. It does not throw, so it can be called while another error is being handled.
void TConnection::Rollback()
{
    if (Connected())
        m_db.rollback();
}

// ---------------------------------------------------------------- TQuery

TQuery::TQuery(TConnection* connection, const QString& name, QObject* parent)
    : QObject(parent), m_connection(connection)
{
    setObjectName(name);
}

// Drops the result but keeps SQL and parameters, so the query can be opened again. The state is
// emptied before the signal, so listeners see a closed query, and end-of-rows is set so that a
// loop over it ends at once.
void TQuery::Close()
{
    const bool wasActive = m_active;
    m_active = false;
    m_fieldNames.clear();
    m_rows.clear();
    m_row = -1;
    m_eof = true;
    if (wasActive)
        emit resultChanged();
}

void TQuery::ClearSQL()
{
    m_sql.clear();
    m_params.clear();
}

void TQuery::AddSQL(const QString& line) { m_sql.append(line); }

QString TQuery::SQLText() const { return m_sql.join(u'\n'); }

// Names are given without the colon, which run() adds. Binding a name again, in any letter case,
// replaces the value but keeps the first spelling, and that is the one run() uses.
void TQuery::bind(const QString& name, const QVariant& value)
{
    for (auto& p : m_params) {
        if (p.first.compare(name, Qt::CaseInsensitive) == 0) {
            p.second = value;
            return;
        }
    }
    m_params.append({name, value});
}

void TQuery::BindText(const QString& name, const QString& value)
{
    // Text is never NULL: an empty text is stored as the empty string.
    bind(name, value.isNull() ? QStringLiteral("") : value);
}

void TQuery::BindInteger(const QString& name, qint64 value) { bind(name, QVariant::fromValue<qlonglong>(value)); }

void TQuery::BindNull(const QString& name) { bind(name, QVariant(QMetaType::fromType<qlonglong>())); }

void TQuery::BindDateTime(const QString& name, const QDateTime& value) { bind(name, value); }

// Makes the inside of an "in (...)" list: prefix "id" with two values binds id0 and id1 and
// returns ":id0, :id1". An empty list returns an empty text, which is no valid list in SQL, so
// callers must handle that case. Each length yields a different SQL text and so its own cached
// statement.
QString TQuery::BindTextList(const QString& prefix, const QStringList& values)
{
    QStringList names;
    for (qsizetype i = 0; i < values.size(); ++i) {
        names << u':' + prefix + QString::number(i);
        BindText(prefix + QString::number(i), values.at(i));
    }
    return names.join(u", "_s);
}

QString TQuery::BindIntegerList(const QString& prefix, const QList<qint64>& values)
{
    QStringList names;
    for (qsizetype i = 0; i < values.size(); ++i) {
        names << u':' + prefix + QString::number(i);
        BindInteger(prefix + QString::number(i), values.at(i));
    }
    return names.join(u", "_s);
}

// Executes the statement and, for Open(), copies the whole result. The old result is closed first,
// so a failure leaves the query closed; reopening an active query signals resultChanged twice,
// once emptied and once filled.
void TQuery::run(bool wantResult)
{
    Close();
    QSqlQuery& q = m_connection->Prepared(SQLText());
    for (const auto& p : std::as_const(m_params))
        q.bindValue(u':' + p.first, p.second);
    if (!q.exec()) {
        const QSqlError error = q.lastError();
        q.finish();
        m_connection->Fail(error, SQLText());
    }
    // Read before finish() releases the statement. With CLIENT_FOUND_ROWS set in Open(), an update
    // counts the rows it matched, even those whose values stayed the same.
    m_rowsAffected = q.numRowsAffected();
    m_lastInsertId = q.lastInsertId();
    if (wantResult && q.isSelect()) {
        const QSqlRecord record = q.record();
        for (int i = 0; i < record.count(); ++i)
            m_fieldNames.append(record.fieldName(i));
        const int n = record.count();
        while (q.next()) {
            QVariantList row;
            row.reserve(n);
            for (int i = 0; i < n; ++i)
                row.append(q.value(i));
            m_rows.push_back(std::move(row));
        }
        // next() returns false both at the end and on a failure. Without this check a link lost
        // halfway would pass for a shorter, complete result.
        if (q.lastError().isValid()) {
            const QSqlError error = q.lastError();
            q.finish();
            m_rows.clear();
            m_fieldNames.clear();
            m_connection->Fail(error, SQLText());
        }
        m_active = true;
        m_row = m_rows.empty() ? -1 : 0;
        m_eof = m_rows.empty();
    }
    // Finished before the signals, so a listener may run the same SQL text, and thus this same
    // statement, again.
    q.finish();
    if (m_active) {
        emit resultChanged();
        if (!ControlsDisabled())
            emit currentRowChanged(m_row);
    }
}

void TQuery::Open() { run(true); }

void TQuery::ExecSQL() { run(false); }

int TQuery::FieldIndex(const QString& name) const
{
    for (int i = 0; i < m_fieldNames.size(); ++i)
        if (m_fieldNames.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// An unknown column throws, as does any column of a closed query, whose names are cleared. With no
// current row the field comes back as NULL.
TField TQuery::FieldByName(const QString& name) const
{
    const int column = FieldIndex(name);
    if (column < 0)
        throw AppError(u"%1: '%2' 필드를 찾을 수 없습니다."_s.arg(objectName(), name));
    if (m_row < 0 || m_row >= int(m_rows.size()))
        return TField(m_fieldNames.at(column), QVariant());
    return TField(m_fieldNames.at(column), m_rows[size_t(m_row)].at(column));
}

QVariant TQuery::Value(int row, int column) const
{
    if (row < 0 || row >= int(m_rows.size()) || column < 0 || column >= m_fieldNames.size())
        return {};
    return m_rows[size_t(row)].at(column);
}

void TQuery::moveTo(int row)
{
    m_row = row;
    if (!ControlsDisabled())
        emit currentRowChanged(m_row);
}

void TQuery::First()
{
    m_eof = m_rows.empty();
    moveTo(m_rows.empty() ? -1 : 0);
}

// Past the last row only the end flag changes and the row stays. With two rows, the first Next()
// moves from 0 to 1; the second leaves 1, sets the flag and signals nothing.
void TQuery::Next()
{
    if (m_row + 1 < int(m_rows.size()))
        moveTo(m_row + 1);
    else
        m_eof = true;
}

// Rows count from 0, and a row out of range is ignored. The end flag is cleared so that a loop can
// go on from here.
void TQuery::SetRecNo(int row)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    m_eof = false;
    moveTo(row);
}

void TQuery::DisableControls() { ++m_disabled; }

// Calls nest, and only the outermost one signals, once, with the row reached by then. A surplus
// call is ignored.
void TQuery::EnableControls()
{
    if (m_disabled > 0 && --m_disabled == 0)
        emit currentRowChanged(m_row);
}

// ---------------------------------------------------------------- TDM

TDM::TDM(QObject* parent) : QObject(parent)
{
    setObjectName(u"DM"_s);
    Connection1 = new TConnection(this);
    Connection1->setObjectName(u"Connection1"_s);
    Query1 = new TQuery(Connection1, u"Query1"_s, this);
    Query2 = new TQuery(Connection1, u"Query2"_s, this);
    QueryUpdate = new TQuery(Connection1, u"QueryUpdate"_s, this);
    Query3 = new TQuery(Connection1, u"Query3"_s, this);
    QueryCommand = new TQuery(Connection1, u"QueryCommand"_s, this);
    DM = this;
}

// Another module may have taken the global pointer since, so it is cleared only if it still points
// here.
TDM::~TDM()
{
    if (DM == this)
        DM = nullptr;
}
