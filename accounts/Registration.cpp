/*
 * Checks what a new administrator typed, builds an account row from it and stores that row in
 * CodeList. ValidateInput and DuplicateCheck only look; MakeAccountRow then trims and joins the
 * entries, and RegisterAccount writes the result. The link decides the path: an isolated one goes
 * through stored procedures that answer in the session variable @merolin_out, another through
 * plain SQL under a named server lock. The database functions reuse the caller's query, closing it
 * and clearing its SQL, so rows held open on it are lost.
 */
#include "accounts/Registration.h"

#include "accounts/PasswordDigest.h"
#include "data/DataModule.h"
#include "platform/Text.h"

#include <QCryptographicHash>

using namespace Qt::StringLiterals;

namespace Registration {

namespace {

// Asks only that both characters occur, in any order: "a.b@c" passes, "user@host" does not.
bool looksLikeEmail(const QString& id)
{
    return id.contains(u'@') && id.contains(u'.');
}

const QString kBadEmail = u"E-mail 주소가 올바르지 않습니다."_s;

} // namespace

bool IsAllDigits(const QString& text)
{
    for (const QChar c : text) {
        // Compared by range rather than with QChar::isDigit, which would also accept digits of
        // other scripts, such as full-width ones.
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

QString UserId(const Entries& entries)
{
    return TrimControls(entries.id);
}

namespace {
// A session variable belongs to one server session, so this has to run on the link that made the
// call, before another call sets the variable anew.
QVariant outValue(TQuery& query) { return SessionVariable(query, u"@merolin_out"_s); }

// Isolated: registration's procedure checks the ID and the code and inserts
// in one transaction (locking reads in place of a named lock, which a
// cluster does not keep); a deadlock between two of one ID undid one, which
// tries again and finds the ID taken.
InsertResult registerThrough(TQuery& query, const AccountRow& row)
{
    for (int attempt = 0;; ++attempt) {
        try {
            query.Close();
            query.ClearSQL();
            query.AddSQL(u"call merolin_register(:id, :digest, :reply, :name, :churchcode, @merolin_out)"_s);
            query.BindText(u"id"_s, row.id);
            // The procedure takes a finished digest, so the password itself is not sent.
            query.BindText(u"digest"_s, PasswordDigest::Native(row.password));
            query.BindText(u"reply"_s, row.replyNumber);
            query.BindText(u"name"_s, row.name);
            query.BindText(u"churchcode"_s, row.churchcode);
            query.ExecSQL();
            // Only 1 counts as inserted. A NULL reads as 0 and, like other answers, is reported as
            // Exists.
            return outValue(query).toInt() == 1 ? InsertResult::Done : InsertResult::Exists;
        } catch (const TDatabaseError& e) {
            // Attempts 0, 1 and 2 go round again after a conflict; a conflict on the fourth call,
            // attempt 3, ends as Busy.
            if (e.Conflict() && attempt < 3)
                continue;
            return e.Conflict() ? InsertResult::Busy : InsertResult::ExecuteFailed;
        } catch (const std::exception&) {
            return InsertResult::ExecuteFailed;
        }
    }
}
} // namespace

// The ID is bound as it comes, so callers trim it first, through UserId or MakeAccountRow.
bool EmailExists(TQuery& query, const QString& userId)
{
    if (query.Connection()->Isolated()) {
        query.Close();
        query.ClearSQL();
        query.AddSQL(u"call merolin_id_taken(:id, @merolin_out)"_s);
        query.BindText(u"id"_s, userId);
        query.ExecSQL();
        return outValue(query).toInt() == 1;
    }
    query.Close();
    query.ClearSQL();
    query.AddSQL(u"select CodeFValue from CodeList "_s);
    query.AddSQL(u"where CodeFValue = :CodeFValue"_s);
    query.BindText(u"CodeFValue"_s, userId);
    query.Open();
    return query.RecordCount() > 0;
}

Refusal DuplicateCheck(TQuery& query, const Entries& entries)
{
    const QString id = UserId(entries);
    // The shape comes first, so a text that is no address costs no query.
    if (!looksLikeEmail(id))
        return {kBadEmail, Field::Id};
    if (EmailExists(query, id))
        return {u"이미 등록된 Email입니다."_s, Field::Id};
    return {u"Email을 사용할 수 있습니다."_s, Field::Password};
}

std::optional<Refusal> ValidateInput(TQuery& query, const Entries& e)
{
    const QString id = UserId(e);
    if (TrimControls(e.name).isEmpty())
        return Refusal{u"관리자 성명을 입력해 주세요."_s, Field::Name};
    // A reply number needs both its parts; without them the account would be
    // stored with "+" alone and the notice sent nowhere.
    if (TrimControls(e.countryCode).isEmpty() || TrimControls(e.number).isEmpty())
        return Refusal{u"연락처를 입력해 주세요."_s, Field::CountryCode};
    // Asked before the shape check, which would otherwise answer an empty box with the bad-address
    // message.
    if (id.isEmpty())
        return Refusal{u"Email을 입력해 주세요."_s, Field::Id};
    if (!looksLikeEmail(id))
        return Refusal{kBadEmail, Field::Id};
    // The shape check lets a text as short as "@." through; this sets the floor, so "a@b." with
    // its four characters is the shortest kind accepted.
    if (id.size() < 4)
        return Refusal{u"아이디는 4자 이상이어야 합니다."_s, Field::Id};
    // Sign-in compares the trimmed password: the length that counts is its own.
    if (TrimControls(e.password).size() < 4)
        return Refusal{u"비밀번호는 4자리 이상이어야 합니다."_s, Field::Password};
    // The boxes are compared as typed, blanks included: "abcd" and "abcd " are refused although
    // both would be stored as "abcd".
    if (e.password != e.confirmation)
        return Refusal{u"비밀번호가 일치하지 않습니다."_s, Field::Confirmation};
    // The two tests need each other: the size rules out the empty text, which IsAllDigits accepts,
    // and IsAllDigits sees the untrimmed code, so " 1234" is refused although its trimmed size is
    // 4.
    if (TrimControls(e.code).size() != 4 || !IsAllDigits(e.code))
        return Refusal{u"암호화코드를 숫자4자리로 입력하세요"_s, Field::Code};
    // A free ID here is no promise: another client may take it before the insert, which is why
    // RegisterAccount asks again under its lock.
    if (EmailExists(query, id))
        return Refusal{u"입력한 Email이 존재합니다. 다른 Email을 입력해주시기 바랍니다."_s, Field::None};
    return std::nullopt;
}

AccountRow MakeAccountRow(const Entries& e, const QDateTime& now)
{
    AccountRow row;
    row.id = UserId(e);
    // What sign-in will compare: the password without surrounding blanks.
    row.password = TrimControls(e.password);
    // Country code "1" and number "555" give "+1555".
    row.replyNumber = u"+"_s + TrimControls(e.countryCode) + TrimControls(e.number);
    row.name = e.name;
    row.churchcode = row.id + u"_"_s + TrimControls(e.code);
    row.createdAt = now;
    return row;
}

InsertResult InsertAccount(TQuery& query, const AccountRow& row)
{
    try {
        query.Close();
        query.ClearSQL();
        // Binds PW at once and, the first time on a link, may probe the server through a query of
        // its own. A link error in that probe therefore ends as PrepareFailed.
        const QString digest = PasswordDigest::Expression(query, u"PW"_s, row.password);
        query.AddSQL(
            u"insert into CodeList(codeid,codeFValue,codeSValue,CodeCharged,CodeCharged2,CodeUserName,"
            u"CodeLevel,churchcode,IsTrial,RegTrial) VALUES"
            u" (3,:ID,"_s
            + digest
            + u",:CodeCharged,:CodeCharged2,:CodeUserName,:codelevel,:churchcode,0,"
              u" :createat )"_s);
        query.BindText(u"ID"_s, row.id);
        query.BindText(u"CodeCharged"_s, row.replyNumber);
        query.BindText(u"CodeCharged2"_s, u""_s);
        query.BindText(u"CodeUserName"_s, row.name);
        query.BindInteger(u"codelevel"_s, 0);
        query.BindDateTime(u"createat"_s, row.createdAt);
        query.BindText(u"churchcode"_s, row.churchcode);
    } catch (const std::exception&) {
        return InsertResult::PrepareFailed;
    }
    try {
        query.ExecSQL();
    } catch (const std::exception&) {
        return InsertResult::ExecuteFailed;
    }
    return InsertResult::Done;
}

namespace {
// A lock of the server, per ID (its name is at most 64 characters).
QString lockName(const QString& userId)
{
    // The prefix has 17 characters and the hex of a SHA-1 has 40, so the name has 57 however long
    // the ID is.
    return u"merolin.register."_s
        + QString::fromLatin1(QCryptographicHash::hash(userId.toUtf8(), QCryptographicHash::Sha1).toHex());
}

bool runLock(TQuery& query, const QString& sql, const QString& name)
{
    query.Close();
    query.ClearSQL();
    query.AddSQL(sql);
    query.BindText(u"lockname"_s, name);
    query.Open();
    // Both lock functions answer with one row, where 1 means success. A timeout gives 0 and an
    // error NULL, which reads as 0 too.
    return query.Value(0, 0).toInt() == 1;
}
} // namespace

InsertResult RegisterAccount(TQuery& query, const AccountRow& row)
{
    if (query.Connection()->Isolated())
        return registerThrough(query, row);
    const QString name = lockName(row.id);
    try {
        // Waits up to ten seconds. The lock belongs to the server session, so the check, the
        // insert and the release must all run on this same link.
        if (!runLock(query, u"select GET_LOCK(:lockname, 10)"_s, name))
            return InsertResult::Busy;
    } catch (const std::exception&) {
        return InsertResult::PrepareFailed;
    }
    InsertResult result = InsertResult::Done;
    try {
        // The check must stay inside the lock: made earlier, two clients could both find the ID
        // free and both insert.
        result = EmailExists(query, row.id) ? InsertResult::Exists : InsertAccount(query, row);
    } catch (const std::exception&) {
        // EmailExists throws on a database error; catching it here lets the release below still
        // run.
        result = InsertResult::ExecuteFailed;
    }
    try {
        // The outcome is already fixed in result, so the answer of the release is ignored.
        runLock(query, u"select RELEASE_LOCK(:lockname)"_s, name);
    } catch (const std::exception&) {
        // Released with the session when the link goes.
    }
    return result;
}

QString ConfirmationText()
{
    return u"입력하신 전화번호는 전화번호생성/유지서비스에 가입한 경우에만 변경이 가능합니다. 다시 "
           u"확인하셨으면,"
           u"\r\n\r\n 진행하시겠습니까?"_s;
}

QString NoticeText(const QString& userId)
{
    return u"귀하의 ID("_s + userId + u") 계정이 생성되었습니다. 번호 생성신청  후 충전하시기 바랍니다."_s;
}

} // namespace Registration
