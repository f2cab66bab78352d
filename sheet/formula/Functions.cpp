// The built-in spreadsheet functions.
#include "sheet/formula/FormulaEvaluator.h"

#include "sheet/model/NumberFormat.h"
#include "sheet/model/TypedText.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace sheet {

namespace {

using Args = std::vector<FormulaTree>;
using Ev = FormulaEvaluator;

// An argument left empty between separators, as opposed to one that is not there at all; that case
// shows only in args.size().
bool isMissing(const FormulaTree &a)
{
    return !a || a->type == FormulaNode::Type::Missing;
}

// Arguments read as numbers. Referenced cells count only when they hold numbers;
// values given directly are converted (text that is no number is #VALUE!).
template<typename F>
bool collectNumbers(Ev &ev, const Args &args, Value *error, F add)
{
    // Stays false after the first fault. The callback has no way to end forEachValue, so it
    // ignores the remaining values, and the first error is the one reported.
    bool ok = true;
    for (const FormulaTree &a : args) {
        // An empty argument takes part as 0, so AVERAGE(4,) is 4 / 2 = 2.
        if (isMissing(a)) {
            add(0.0);
            continue;
        }
        ev.forEachValue(*a, [&](const Value &v, bool fromRef) {
            if (!ok)
                return;
            if (v.isError()) {
                *error = v;
                ok = false;
            } else if (v.isNumeric()) {
                add(v.numberValue());
            } else if (!fromRef) {
                double x;
                if (Ev::toNumber(v, &x, error))
                    add(x);
                else
                    ok = false;
            }
        });
        if (!ok)
            return false;
    }
    return true;
}

// Reads one argument as a single number, 0 if it is empty. On false the callers return *err as
// their result, and because they chain the calls with ||, the first bad argument decides.
bool number(Ev &ev, const FormulaTree &a, double *x, Value *err)
{
    if (isMissing(a)) {
        *x = 0;
        return true;
    }
    return Ev::toNumber(ev.scalar(*a), x, err);
}

// The counterpart of number() for text; an empty argument is the empty string.
bool text(Ev &ev, const FormulaTree &a, QString *s, Value *err)
{
    if (isMissing(a)) {
        s->clear();
        return true;
    }
    return Ev::toText(ev.scalar(*a), s, err);
}

// Rounds half away from zero after taking the value to 15 significant digits,
// so ROUND(2.675, 2) is 2.68 as people expect rather than what binary gives.
double roundDigits(double x, int digits)
{
    if (digits > 15)
        digits = 15;
    // Beyond this, 10^|digits| no longer fits a double.
    if (digits < -308)
        return 0;
    // The scale is a power of ten of at least 1 in both directions, since dividing by 100 is more
    // exact than multiplying by 0.01. ROUND(1250,-2) computes 12.5, rounds to 13 and gives 1300.
    const double scale = std::pow(10.0, std::abs(digits));
    double y = digits >= 0 ? x * scale : x / scale;
    // 1.005 * 100 comes out just below 100.5 in binary and would round down. Fifteen digits bring
    // back 100.5, which rounds to 101 and gives 1.01.
    y = QString::number(y, 'g', 15).toDouble();
    y = std::round(y); // halves away from zero
    return digits >= 0 ? y / scale : y * scale;
}

Value fnSum(Ev &ev, const Args &args)
{
    double sum = 0;
    Value err;
    if (!collectNumbers(ev, args, &err, [&](double x) { sum += x; }))
        return err;
    return Value::number(sum);
}

Value fnAverage(Ev &ev, const Args &args)
{
    double sum = 0;
    int n = 0;
    Value err;
    if (!collectNumbers(ev, args, &err, [&](double x) { sum += x; ++n; }))
        return err;
    // Happens when the arguments are references without any number in them.
    if (n == 0)
        return Value::error(ErrorCode::Div0);
    return Value::number(sum / n);
}

// The first number always replaces best, whose starting 0 would otherwise win in MAX(-3,-5).
// Without any number the result is 0.
Value fnMinMax(Ev &ev, const Args &args, bool wantMax)
{
    double best = 0;
    bool any = false;
    Value err;
    if (!collectNumbers(ev, args, &err, [&](double x) {
            if (!any || (wantMax ? x > best : x < best))
                best = x;
            any = true;
        }))
        return err;
    return Value::number(any ? best : 0);
}
// The function table needs one common signature, so thin wrappers like this fix the extra flag.
Value fnMin(Ev &ev, const Args &args) { return fnMinMax(ev, args, false); }
Value fnMax(Ev &ev, const Args &args) { return fnMinMax(ev, args, true); }

// Does not go through collectNumbers because an error must not end the count: it is simply not
// counted. Booleans and text that reads as a number count only when given directly, not from
// referenced cells.
Value fnCount(Ev &ev, const Args &args)
{
    int n = 0;
    for (const FormulaTree &a : args) {
        if (isMissing(a))
            continue;
        ev.forEachValue(*a, [&](const Value &v, bool fromRef) {
            double x;
            Value e;
            if (v.isNumeric() || (!fromRef && (v.isBoolean() || (v.isText() && Ev::toNumber(v, &x, &e)))))
                ++n;
        });
    }
    return Value::number(n);
}

// Skips only empty referenced cells. Values are not checked for errors, so an error counts like
// any other content.
Value fnCountA(Ev &ev, const Args &args)
{
    int n = 0;
    for (const FormulaTree &a : args) {
        if (isMissing(a))
            continue;
        ev.forEachValue(*a, [&](const Value &v, bool fromRef) {
            if (!fromRef || !v.isEmpty())
                ++n;
        });
    }
    return Value::number(n);
}

Value fnRound(Ev &ev, const Args &args)
{
    double x, d;
    Value err;
    if (!number(ev, args[0], &x, &err) || !number(ev, args[1], &d, &err))
        return err;
    // Clamping comes first because converting a double outside the int range is undefined. The
    // bounds lie well past the limits in roundDigits, so the result is unaffected. Fractions of a
    // digit are cut off: 2.9 means 2.
    return Value::number(roundDigits(x, int(std::trunc(std::clamp(d, -1000.0, 1000.0)))));
}

Value fnInt(Ev &ev, const Args &args)
{
    double x;
    Value err;
    if (!number(ev, args[0], &x, &err))
        return err;
    // Rounds down, not towards zero: INT(-1.5) is -2.
    return Value::number(std::floor(x));
}

Value fnAbs(Ev &ev, const Args &args)
{
    double x;
    Value err;
    if (!number(ev, args[0], &x, &err))
        return err;
    return Value::number(std::fabs(x));
}

Value fnMod(Ev &ev, const Args &args)
{
    double n, d;
    Value err;
    if (!number(ev, args[0], &n, &err) || !number(ev, args[1], &d, &err))
        return err;
    if (d == 0)
        return Value::error(ErrorCode::Div0);
    // The result takes the sign of the divisor, unlike std::fmod: MOD(-3,2) is -3 - 2 * (-2) = 1,
    // and MOD(3,-2) is 3 - (-2) * (-2) = -1.
    return Value::number(n - d * std::floor(n / d));
}

// Evaluates only the branch that is chosen, so an error in the other one never shows.
Value fnIf(Ev &ev, const Args &args)
{
    bool cond;
    Value err;
    if (!Ev::toBoolean(isMissing(args[0]) ? Value() : ev.scalar(*args[0]), &cond, &err))
        return err;
    if (cond)
        return isMissing(args[1]) ? Value::number(0) : ev.scalar(*args[1]);
    // A third argument that is absent differs from an empty one: IF(FALSE,5) is FALSE, while
    // IF(FALSE,5,) is 0.
    if (args.size() < 3)
        return Value::boolean(false);
    return isMissing(args[2]) ? Value::number(0) : ev.scalar(*args[2]);
}

// The fallback is evaluated only when the first value is an error, and an error in the fallback
// itself is returned as it is.
Value fnIfError(Ev &ev, const Args &args)
{
    const Value v = isMissing(args[0]) ? Value::number(0) : ev.scalar(*args[0]);
    if (!v.isError())
        return v;
    return isMissing(args[1]) ? Value::number(0) : ev.scalar(*args[1]);
}

// Shared by AND and OR. It does not stop once the outcome is settled: every argument is still
// read, so an error behind a deciding value is returned instead of the boolean.
Value fnAndOr(Ev &ev, const Args &args, bool isAnd)
{
    bool any = false;
    // Starts at the neutral value, true for AND and false for OR, so that the first operand alone
    // determines the result.
    bool result = isAnd;
    Value err;
    for (const FormulaTree &a : args) {
        if (isMissing(a))
            continue;
        bool failed = false;
        ev.forEachValue(*a, [&](const Value &v, bool fromRef) {
            if (failed)
                return;
            if (v.isError()) {
                err = v;
                failed = true;
                return;
            }
            if (fromRef && !(v.isNumeric() || v.isBoolean()))
                return; // text and empty cells are ignored in references
            bool b;
            if (!Ev::toBoolean(v, &b, &err)) {
                failed = true;
                return;
            }
            any = true;
            result = isAnd ? (result && b) : (result || b);
        });
        if (failed)
            return err;
    }
    // No argument supplied a usable value, for example when all references point to text or empty
    // cells.
    if (!any)
        return Value::error(ErrorCode::Value);
    return Value::boolean(result);
}
Value fnAnd(Ev &ev, const Args &args) { return fnAndOr(ev, args, true); }
Value fnOr(Ev &ev, const Args &args) { return fnAndOr(ev, args, false); }

Value fnNot(Ev &ev, const Args &args)
{
    bool b;
    Value err;
    if (!Ev::toBoolean(isMissing(args[0]) ? Value() : ev.scalar(*args[0]), &b, &err))
        return err;
    return Value::boolean(!b);
}

// Serves the call form TRUE(); the parser turns a bare TRUE into a Boolean node, which does not
// come here.
Value fnTrue(Ev &, const Args &) { return Value::boolean(true); }
Value fnFalse(Ev &, const Args &) { return Value::boolean(false); }

Value fnLen(Ev &ev, const Args &args)
{
    QString s;
    Value err;
    if (!text(ev, args[0], &s, &err))
        return err;
    // Counts UTF-16 units, so a character outside the basic plane, such as most emoji, counts as
    // 2. LEFT, RIGHT, MID and FIND count the same way.
    return Value::number(double(s.size()));
}

// LEFT and RIGHT: a count of characters, 1 when left out.
bool countArg(Ev &ev, const Args &args, size_t i, qsizetype *n, Value *err)
{
    // Only an absent argument means 1. An empty one reads as 0 through number(), so LEFT("abc") is
    // "a" but LEFT("abc",) is empty.
    if (args.size() <= i) {
        *n = 1;
        return true;
    }
    double x;
    if (!number(ev, args[i], &x, err))
        return false;
    // Tested before the fraction is cut off, so -0.5 is refused too. The cap of 1e9 below keeps
    // the conversion to an integer in range, and 2.9 becomes 2.
    if (x < 0) {
        *err = Value::error(ErrorCode::Value);
        return false;
    }
    *n = qsizetype(std::min(x, 1e9));
    return true;
}

Value fnLeft(Ev &ev, const Args &args)
{
    QString s;
    qsizetype n;
    Value err;
    if (!text(ev, args[0], &s, &err) || !countArg(ev, args, 1, &n, &err))
        return err;
    // A count beyond the length returns the whole text.
    return Value::text(s.left(n));
}

Value fnRight(Ev &ev, const Args &args)
{
    QString s;
    qsizetype n;
    Value err;
    if (!text(ev, args[0], &s, &err) || !countArg(ev, args, 1, &n, &err))
        return err;
    return Value::text(s.right(n));
}

Value fnMid(Ev &ev, const Args &args)
{
    QString s;
    double start, count;
    Value err;
    if (!text(ev, args[0], &s, &err) || !number(ev, args[1], &start, &err) || !number(ev, args[2], &count, &err))
        return err;
    if (start < 1 || count < 0)
        return Value::error(ErrorCode::Value);
    // Besides giving empty text past the end, this bounds start before it is converted to an
    // integer.
    if (start > double(s.size()))
        return Value::text(QString());
    // Positions are counted from 1 in formulas and from 0 in QString: MID("hello",2,3) takes
    // s.mid(1, 3), which is "ell".
    return Value::text(s.mid(qsizetype(start) - 1, qsizetype(std::min(count, 1e9))));
}

Value fnTrim(Ev &ev, const Args &args)
{
    QString s;
    Value err;
    if (!text(ev, args[0], &s, &err))
        return err;
    // Only the space character: leading and trailing ones go, runs become one.
    QString out;
    out.reserve(s.size());
    bool pendingSpace = false;
    for (QChar c : s) {
        if (c == u' ') {
            // A space is only remembered, and written once another character follows. Leading
            // spaces are dropped because out is still empty, trailing ones because nothing follows
            // them.
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace)
            out += u' ';
        pendingSpace = false;
        out += c;
    }
    return Value::text(out);
}

Value fnUpper(Ev &ev, const Args &args)
{
    QString s;
    Value err;
    if (!text(ev, args[0], &s, &err))
        return err;
    return Value::text(s.toUpper());
}

Value fnLower(Ev &ev, const Args &args)
{
    QString s;
    Value err;
    if (!text(ev, args[0], &s, &err))
        return err;
    return Value::text(s.toLower());
}

Value fnConcatenate(Ev &ev, const Args &args)
{
    QString out;
    for (const FormulaTree &a : args) {
        QString s;
        Value err;
        if (!text(ev, a, &s, &err))
            return err;
        out += s;
        // Tested after each piece, so the text stops growing soon after it passes the limit.
        if (out.size() > 32767)
            return Value::error(ErrorCode::Value);
    }
    return Value::text(out);
}

Value fnSubstitute(Ev &ev, const Args &args)
{
    QString s, from, to;
    Value err;
    if (!text(ev, args[0], &s, &err) || !text(ev, args[1], &from, &err) || !text(ev, args[2], &to, &err))
        return err;
    // An empty search text would match at every position; the text is returned unchanged instead.
    if (from.isEmpty())
        return Value::text(s);
    if (args.size() < 4) {
        // Bounds the inserted text before any work is done, as the most matches that could fit
        // times the replacement length. With 1000 characters, a one-character search text and a
        // replacement of 40, that is 40000, so the call gives #VALUE!.
        if (s.size() / from.size() * std::max<qsizetype>(to.size(), 1) > 32767)
            return Value::error(ErrorCode::Value);
        return Value::text(QString(s).replace(from, to));
    }
    double inst;
    if (!number(ev, args[3], &inst, &err))
        return err;
    if (inst < 1)
        return Value::error(ErrorCode::Value);
    // Starting at -1 makes the first search begin at 0. Running out of matches returns the text
    // unchanged and also ends the loop early when the requested occurrence is huge.
    qsizetype pos = -1;
    for (double k = 0; k < inst; ++k) {
        pos = s.indexOf(from, pos + 1);
        if (pos < 0)
            return Value::text(s);
    }
    return Value::text(s.left(pos) + to + s.mid(pos + from.size()));
}

Value fnFind(Ev &ev, const Args &args)
{
    QString what, within;
    double start = 1;
    Value err;
    if (!text(ev, args[0], &what, &err) || !text(ev, args[1], &within, &err))
        return err;
    if (args.size() > 2 && !number(ev, args[2], &start, &err))
        return err;
    // One position past the end is still allowed, so an empty search text can be found there. The
    // check also makes the integer conversion below fit.
    if (start < 1 || start > double(within.size()) + 1)
        return Value::error(ErrorCode::Value);
    const qsizetype pos = within.indexOf(what, qsizetype(start) - 1, Qt::CaseSensitive);
    if (pos < 0)
        return Value::error(ErrorCode::Value);
    // The position counts from the beginning of the text, not from start: FIND("o","foo boo",4) is
    // 6.
    return Value::number(double(pos + 1));
}

// Stricter than number(): a boolean is refused here. The text parsers are reached only after every
// other kind of value has been dealt with, and plain numbers are tried before dates.
Value fnValue(Ev &ev, const Args &args)
{
    const Value v = isMissing(args[0]) ? Value() : ev.scalar(*args[0]);
    if (v.isError())
        return v;
    if (v.isNumeric())
        return Value::number(v.numberValue());
    if (v.isEmpty())
        return Value::number(0);
    if (v.isBoolean())
        return Value::error(ErrorCode::Value);
    double x;
    if (parseNumberText(v.textValue(), &x) || parseDateTimeText(v.textValue(), &x))
        return Value::number(x);
    return Value::error(ErrorCode::Value);
}

Value fnText(Ev &ev, const Args &args)
{
    Value v = isMissing(args[0]) ? Value() : ev.scalar(*args[0]);
    QString code;
    Value err;
    // An error in the value is returned before the format argument is evaluated, so it takes
    // precedence over one there.
    if (v.isError())
        return v;
    if (!text(ev, args[1], &code, &err))
        return err;
    // Text that reads as a number or date is converted, so TEXT("0.5","0%") formats a number.
    // Other text goes to the formatter unchanged.
    if (v.isText()) {
        double x;
        if (parseNumberText(v.textValue(), &x))
            v = Value::number(x);
        else if (parseDateTimeText(v.textValue(), &x))
            v = Value::dateTime(x);
    } else if (v.isEmpty()) {
        v = Value::number(0);
    }
    // With a format that is not for dates, a date is formatted as its bare serial number.
    if (v.isDateTime() && !NumberFormat::isDateTimeFormat(code))
        v = Value::number(v.numberValue());
    return Value::text(NumberFormat::format(v, code));
}

// Takes the day from the local clock at each evaluation, so the result can change without any cell
// being edited.
Value fnToday(Ev &, const Args &)
{
    double s = 0;
    const QDate d = QDate::currentDate();
    serialFromDate(d.year(), d.month(), d.day(), &s);
    return Value::dateTime(s);
}

Value fnNow(Ev &, const Args &)
{
    return Value::dateTime(serialFromDateTime(QDateTime::currentDateTime()));
}

Value fnDate(Ev &ev, const Args &args)
{
    double y, m, d;
    Value err;
    if (!number(ev, args[0], &y, &err) || !number(ev, args[1], &m, &err) || !number(ev, args[2], &d, &err))
        return err;
    y = std::trunc(y);
    m = std::trunc(m);
    d = std::trunc(d);
    // Limits the parts before they are converted to integers, which keeps the month arithmetic far
    // from overflow.
    if (y < 0 || y >= 10000 || std::fabs(m) > 1e6 || std::fabs(d) > 1e8)
        return Value::error(ErrorCode::Num);
    // Applies to every year below 1900, not just two-digit ones: 99 becomes 1999 and 1800 becomes
    // 3700.
    if (y < 1900)
        y += 1900;
    // Months and days beyond their range carry into the next unit, as spreadsheets do.
    const qint64 months = qint64(y) * 12 + qint64(m) - 1;
    // Months are counted from year 0, so DATE(2023,14,1) gives 2023 * 12 + 13 = 24289, which is
    // year 2024, month 2. A large negative month can make the count negative; floor still yields a
    // month from 1 to 12 there, where integer division would not.
    const int year = int(std::floor(months / 12.0));
    const int month = int(months - qint64(year) * 12) + 1;
    double first;
    if (year < 1900 || year > 9999 || !serialFromDate(year, month, 1, &first))
        return Value::error(ErrorCode::Num);
    // Day overflow is plain addition on the serial: DATE(2024,2,30) is 29 days after 1 February,
    // so 1 March, and day 0 is the last day of the month before.
    const double serial = first + d - 1;
    if (serial < 0 || serial >= 2958466)
        return Value::error(ErrorCode::Num);
    return Value::dateTime(serial);
}

// Built once, on first use, and never changed afterwards. Each row gives the function with its
// least and most arguments. The functions index args up to that minimum without checking, so a
// call with fewer must not reach them.
const QHash<QString, FunctionInfo> &functionTable()
{
    static const QHash<QString, FunctionInfo> table = {
        {u"SUM"_s, {fnSum, 1, 255}},
        {u"AVERAGE"_s, {fnAverage, 1, 255}},
        {u"COUNT"_s, {fnCount, 1, 255}},
        {u"COUNTA"_s, {fnCountA, 1, 255}},
        {u"MIN"_s, {fnMin, 1, 255}},
        {u"MAX"_s, {fnMax, 1, 255}},
        {u"ROUND"_s, {fnRound, 2, 2}},
        {u"INT"_s, {fnInt, 1, 1}},
        {u"ABS"_s, {fnAbs, 1, 1}},
        {u"MOD"_s, {fnMod, 2, 2}},
        {u"IF"_s, {fnIf, 2, 3}},
        {u"IFERROR"_s, {fnIfError, 2, 2}},
        {u"AND"_s, {fnAnd, 1, 255}},
        {u"OR"_s, {fnOr, 1, 255}},
        {u"NOT"_s, {fnNot, 1, 1}},
        {u"TRUE"_s, {fnTrue, 0, 0}},
        {u"FALSE"_s, {fnFalse, 0, 0}},
        {u"LEN"_s, {fnLen, 1, 1}},
        {u"LEFT"_s, {fnLeft, 1, 2}},
        {u"RIGHT"_s, {fnRight, 1, 2}},
        {u"MID"_s, {fnMid, 3, 3}},
        {u"TRIM"_s, {fnTrim, 1, 1}},
        {u"UPPER"_s, {fnUpper, 1, 1}},
        {u"LOWER"_s, {fnLower, 1, 1}},
        {u"CONCATENATE"_s, {fnConcatenate, 1, 255}},
        {u"SUBSTITUTE"_s, {fnSubstitute, 3, 4}},
        {u"FIND"_s, {fnFind, 2, 3}},
        {u"VALUE"_s, {fnValue, 1, 1}},
        {u"TEXT"_s, {fnText, 2, 2}},
        {u"TODAY"_s, {fnToday, 0, 0}},
        {u"NOW"_s, {fnNow, 0, 0}},
        {u"DATE"_s, {fnDate, 3, 3}},
    };
    return table;
}

} // namespace

// The lookup is case-sensitive and expects the upper-case name that the parser stores in Function
// nodes. Unknown names give null; any other pointer stays valid because the table is static and
// constant.
const FunctionInfo *findFunction(const QString &upperName)
{
    const auto &table = functionTable();
    auto it = table.constFind(upperName);
    return it == table.constEnd() ? nullptr : &*it;
}

} // namespace sheet
