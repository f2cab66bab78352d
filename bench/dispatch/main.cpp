// Per-recipient cost of sending: SendOneMessage against a private MariaDB
// and the gateway emulator over TLS, next to the floor made of the pieces it
// cannot avoid (one select, one update, one insert, the commit, and the
// gateway's own latency), each measured alone in the same run.
//
//   bench_dispatch [--recipients N]
#include "GatewayEmulator.h"

#include "app/common.h"
#include "data/DataModule.h"
#include "messaging/SendOperations.h"
#include "messaging/SmsGateway.h"
#include "platform/Prompts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

const QString kScript = QStringLiteral(MEROLIN_SOURCE_DIR "/scripts/mariadb");
const QString kUser = u"bench"_s;
const QString kPassword = u"bench-pw"_s;

// Discards what TSendOperations reports to its view, so no widget work enters the timings.
struct NullView : TSendView
{
    void ShowBalance(const QString&) override {}
    void SetComposition(const QString&) override {}
};

struct Message : TTextSource
{
    QString Text() const override { return u"수요예배 안내입니다.\r\n이번 주 수요일 저녁 7시 30분에 본당에서 모입니다."_s; }
};

// Answers Ok at once, so that no box holds up the run, and counts the calls. The count is printed
// at the end, since a send that raised a box did not take the plain path.
struct CountingPrompts : Prompts::Backend
{
    int boxes = 0;
    Prompts::Answer message(const QString&, Prompts::Icon, Prompts::Buttons) override
    {
        ++boxes;
        return Prompts::Answer::Ok;
    }
    QString openFileName(const Prompts::FileRequest&) override { return {}; }
    QString saveFileName(const Prompts::FileRequest&) override { return {}; }
};

// Listening on port 0 makes the system pick an unused port. The listener closes when s goes out of
// scope, which frees the number for MariaDB.
int freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

void die(const QString& what)
{
    std::fprintf(stderr, "bench_dispatch: %s\n", qPrintable(what));
    std::exit(1);
}

void exec(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        die(sql + u": "_s + q.lastError().text());
}

// A statement ends at a line whose last visible character is a semicolon, so schema.sql must keep
// to one statement per ending line and put no comment after that semicolon. Lines that start with
// -- are dropped, and text after the last closing semicolon is not run.
void loadSchema(QSqlDatabase& db)
{
    QFile f(QStringLiteral(MEROLIN_SOURCE_DIR "/data/schema.sql"));
    if (!f.open(QIODevice::ReadOnly))
        die(u"cannot read schema.sql"_s);
    QString statement;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n')) {
        if (line.trimmed().startsWith(u"--"_s))
            continue;
        statement += line + u'\n';
        if (line.trimmed().endsWith(u';')) {
            exec(db, statement);
            statement.clear();
        }
    }
}

// Mean milliseconds of `run` over n calls.
double meanMs(int n, const std::function<void()>& run)
{
    // One clock spans all n calls, so the loop's own small cost is included. For example, 2000
    // calls in 3 s are 3e9 ns, then 3000 ms, then 1.5 ms a call. n must be above zero.
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i)
        run();
    return double(t.nsecsElapsed()) / 1e6 / n;
}

// The client as the program uses it, with the time spent in requests added up,
// so that the run can tell the gateway's share from the database's.
struct TimedGateway : TTwilioSMS
{
    // A running sum, not a mean: whoever measures sets it to zero first and divides by the number
    // of sends.
    double requestMs = 0;
    bool SendSMS(const QString& PhoneNr, const QString& Body) override
    {
        QElapsedTimer t;
        t.start();
        // The base class is named outright, as a plain SendSMS would call this override again.
        const bool ok = TTwilioSMS::SendSMS(PhoneNr, Body);
        requestMs += double(t.nsecsElapsed()) / 1e6;
        return ok;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int recipients = 2000;
    // Stops one short of the end so that argv[i + 1] exists; a --recipients with no number after
    // it leaves the default.
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--recipients")
            recipients = QByteArray(argv[i + 1]).toInt();
    // Keeps a proxy set in the environment from standing between the client and the emulator on
    // loopback.
    qputenv("no_proxy", "127.0.0.1,localhost");

    CountingPrompts prompts;
    Prompts::setBackend(&prompts);

    QTemporaryDir dir;
    const int port = freePort();
    if (QProcess::execute(kScript, {u"start"_s, dir.path(), QString::number(port), kUser, kPassword, u"fresh"_s}) != 0)
        die(u"cannot start MariaDB"_s);
    // Declared after dir and before dm, and locals are destroyed in reverse: the database link
    // goes first, then the server stops, and last its folder is removed.
    struct StopServer
    {
        QString path;
        ~StopServer() { QProcess::execute(kScript, {u"stop"_s, path}); }
    } stopServer{dir.path()};

    {
        // The inner block ends this handle before removeDatabase, which Qt requires to be called
        // with no copy of the connection in use.
        QSqlDatabase admin = QSqlDatabase::addDatabase(u"QMYSQL"_s, u"admin"_s);
        admin.setHostName(u"127.0.0.1"_s);
        admin.setPort(port);
        admin.setUserName(kUser);
        admin.setPassword(kPassword);
        if (!admin.open())
            die(admin.lastError().text());
        exec(admin, u"CREATE DATABASE bench CHARACTER SET utf8mb4"_s);
        exec(admin, u"USE bench"_s);
        loadSchema(admin);
        // The row that the update piece charges, found by CodeID 3 and the churchcode. The level
        // starts far above the several thousand messages a default run takes from it.
        exec(admin, u"INSERT INTO CodeList (CodeID, CodeFValue, CodeCharged, CodeLevel, churchcode) "
                    u"VALUES (3, 'bench', '+12145550100', 100000000, 'bench_0000')"_s);
        admin.close();
    }
    QSqlDatabase::removeDatabase(u"admin"_s);

    // Filled in the order of TAccountContext's fields; those left out keep their defaults. The
    // first must equal the churchcode inserted above, or the update piece would match no row.
    AccountContext() = {u"bench_0000"_s, u"+12145550100"_s, u"AC0123456789abcdef0123456789abcdef"_s,
                        u"emulator-auth-token"_s, u"+15005550006"_s};
    TDM dm;
    dm.Connection1->Params = {u"DriverID=MySQL"_s, u"Server=127.0.0.1"_s, u"Port="_s + QString::number(port),
                              u"Database=bench"_s, u"User_Name="_s + kUser, u"Password="_s + kPassword,
                              u"CharacterSet=utf8"_s};
    dm.Connection1->Open();
    NullView view;
    TSendOperations sends(dm, view);
    const Message message;

    auto newGateway = [](const GatewayEmulator& emulator) {
        auto g = std::make_unique<TimedGateway>();
        g->setTwilioBaseAddress(emulator.baseAddress());
        g->setCaFile(emulator.caFile());
        g->App.setKey(AccountContext().TwilioSid);
        g->App.setSecret(AccountContext().TwilioToken);
        g->App.setName(AccountContext().TwilioNumber);
        return g;
    };

    // The floor's database pieces, each alone: the statements SendOneMessage runs.
    const int pieceRuns = 2000;
    // Timed through the program's own call, so the figure also holds the work around the
    // statement.
    const double selectMs = meanMs(pieceRuns, [&] { sends.RefreshBalance(); });
    // Both lambdas below share this one query, so each closes it and clears its text before
    // building its own. That rebuilding and binding is part of the time measured for them.
    TQuery& q = *dm.QueryUpdate;
    auto update = [&] {
        q.Close();
        q.ClearSQL();
        q.AddSQL(u"update CodeList set Codelevel = Codelevel-1 "_s);
        q.AddSQL(u"where churchcode = :churchcode and Codeid = 3"_s);
        q.BindText(u"churchcode"_s, AccountContext().ChurchCode);
        q.ExecSQL();
    };
    auto insert = [&] {
        q.Close();
        q.ClearSQL();
        q.AddSQL(u"insert into smslog (name, hand_phone, sender, sender_phone, message, createat, churchcode)"_s);
        q.AddSQL(u" values (:name, :hand_phone, :sender, :sender_phone, :message, :createat, :churchcode)"_s);
        q.BindText(u"name"_s, u"홍길동"_s);
        q.BindText(u"hand_phone"_s, u"2145550123"_s);
        q.BindText(u"sender"_s, u"교회"_s);
        q.BindText(u"sender_phone"_s, u"+12145550100"_s);
        q.BindText(u"message"_s, message.Text());
        q.BindDateTime(u"createat"_s, QDateTime::currentDateTime());
        q.BindText(u"churchcode"_s, AccountContext().ChurchCode);
        q.ExecSQL();
    };
    // Inside one open transaction, so that each is the statement's round trip
    // without a commit of its own.
    dm.Connection1->StartTransaction();
    const double updateMs = meanMs(pieceRuns, update);
    const double insertMs = meanMs(pieceRuns, insert);
    dm.Connection1->Commit();
    // The commit of a transaction holding one change, timed by itself.
    double commitTotal = 0;
    // meanMs would not do here, as it would time the update too. The clock starts after the
    // update, which is there to give the commit a change to write.
    for (int i = 0; i < pieceRuns; ++i) {
        dm.Connection1->StartTransaction();
        update();
        QElapsedTimer t;
        t.start();
        dm.Connection1->Commit();
        commitTotal += double(t.nsecsElapsed()) / 1e6;
    }
    const double commitMs = commitTotal / pieceRuns;
    const double dbFloor = selectMs + updateMs + insertMs + commitMs;

    std::printf("bench_dispatch: %d recipients per run, MariaDB on loopback, emulator over TLS\n", recipients);
    std::printf("database pieces alone (mean of %d): select %.3f ms, update %.3f ms, insert %.3f ms, "
                "commit %.3f ms; sum %.3f ms\n",
                pieceRuns, selectMs, updateMs, insertMs, commitMs, dbFloor);

    for (int latency : {0, 20}) {
        GatewayEmulator::Options options;
        options.latencyMs = latency;
        GatewayEmulator emulator(options);
        emulator.start();
        auto gateway = newGateway(emulator);
        sends.SetGateway(gateway.get());
        // The delayed run takes a tenth of the recipients, as it mostly waits: 2000 become 200,
        // about 4 s at 20 ms each. With fewer than ten the division gives 0, which max raises to
        // 1.
        const int n = latency == 0 ? recipients : std::max(1, recipients / 10);
        // The gateway request alone, on the kept connection.
        const double requestMs = meanMs(std::min(n, 500), [&] { gateway->SendSMS(u"+12145550123"_s, message.Text()); });
        emulator.clearRequests();
        // This is the client's own sum, not the mean of the same name above. Without the reset, up
        // to 500 earlier requests would be counted in the share printed below.
        gateway->requestMs = 0;
        const double perRecipient = meanMs(n, [&] {
            if (sends.SendOneMessage(u"홍길동"_s, u"2145550123"_s, u"교회"_s, u"+12145550100"_s, message)
                != TSendOperations::Outcome::Sent)
                die(u"a send was not accepted"_s);
        });
        // Without latency the floor takes the measured request, with latency just the emulated
        // wait, so there the transport's own cost raises the ratio. With pieces of 1.5 ms and a
        // request of 0.5 ms the floors are 2.0 and 21.5 ms; 23.65 ms per recipient against the
        // latter gives a ratio of 1.1.
        const double floor = dbFloor + (latency == 0 ? requestMs : double(latency));
        std::printf("latency %2d ms: %d recipients, %.3f ms per recipient; request alone %.3f ms; "
                    "floor %.3f ms (database pieces + %s); ratio %.3f\n",
                    latency, n, perRecipient, requestMs, floor,
                    latency == 0 ? "request alone" : "emulated latency", perRecipient / floor);
        std::printf("              of which in the gateway request %.3f ms, the rest (balance, charge, log, "
                    "events) %.3f ms\n",
                    gateway->requestMs / n, perRecipient - gateway->requestMs / n);
        if (latency == 0) {
            // The same run with a new client, so a new connection and TLS handshake, per request.
            const double fresh = meanMs(n, [&] {
                // The client lives for one call, so sends is given nullptr before g is destroyed
                // at the end of the lambda.
                auto g = newGateway(emulator);
                sends.SetGateway(g.get());
                sends.SendOneMessage(u"홍길동"_s, u"2145550123"_s, u"교회"_s, u"+12145550100"_s, message);
                sends.SetGateway(nullptr);
            });
            std::printf("latency  0 ms, new connection per request: %.3f ms per recipient "
                        "(%.1fx the kept connection)\n",
                        fresh, fresh / perRecipient);
        }
        // The unique_ptr owns the client and frees it when this pass ends, so sends must let go of
        // the pointer first.
        sends.SetGateway(nullptr);
        emulator.stop();
    }
    std::printf("warning boxes shown: %d\n", prompts.boxes);
    return 0;
}
