// The failure paths, run with known secret values: the database password, an
// organisation's gateway token and the operator's notice token. Nothing a user
// or a log sees carries them: no box text, nothing on stdout or stderr.
#include "SendingFixture.h"

#include "app/Startup.h"
#include "data/DataModule.h"
#include "messaging/gateway/SmsGateway.h"

#include <QTemporaryFile>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The gateway emulator is set up to accept this token. The wrong one below replaces it in the
// "token" case of gatewayFailures(), so the refusal comes from a real mismatch.
const QString kGatewayToken = u"gw-Secret-Token-5521aa"_s;
const QString kWrongGatewayToken = u"gw-Secret-Wrong-7730cc"_s;
const QString kNotifySid = u"AC99998888777766665555444433332222"_s;
const QString kNotifyToken = u"notice-Secret-Token-8843bb"_s;
const QString kWrongDbPassword = u"db-Secret-Wrong-9137dd"_s;

// Everything this process writes to its stdout and stderr while it lives;
// the test's own log goes on as usual afterwards.
class OutputCapture
{
public:
    OutputCapture()
    {
        // The file has to be open first: until then it has no descriptor for dup2() to copy over
        // stdout and stderr.
        if (!m_file.open())
            qFatal("no temporary file for the output");
        // Text still in the C buffers was written before the capture began. Without this flush it
        // would end up in the file and be taken for the program's output.
        std::fflush(stdout);
        std::fflush(stderr);
        // Copies of the two real descriptors are kept, because dup2() closes the originals and
        // restore() needs something to put back.
        m_saved[0] = ::dup(STDOUT_FILENO);
        m_saved[1] = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~OutputCapture() { restore(); }

    // Ends the capture as well as reading it: whatever is written after this call goes to the real
    // output again. The file position stands at the end of what was written, so it is set back to
    // the start before reading.
    QByteArray text()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    void restore()
    {
        // A negative entry means that the streams are already back. So text() followed by the
        // destructor restores once, and a test that returns early still gets its output back
        // through the destructor.
        if (m_saved[0] < 0)
            return;
        // Flushed while both streams still point at the file. After the dup2() calls the buffered
        // text would go to the real output and be missing from the capture.
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(m_saved[0], STDOUT_FILENO);
        ::dup2(m_saved[1], STDERR_FILENO);
        ::close(m_saved[0]);
        ::close(m_saved[1]);
        m_saved[0] = m_saved[1] = -1;
    }

    QTemporaryFile m_file;
    int m_saved[2] = {-1, -1};
};

} // namespace

class TestSecrets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void captureSeesWhatIsWritten();
    void databaseLinkFailures();
    void gatewayFailures_data();
    void gatewayFailures();
    void noticeFailures();

private:
    // Every form a secret could leak in: as typed, in a basic authentication
    // header (with the account it belongs to), and percent-encoded.
    QList<QByteArray> forms() const;
    // A failed check here leaves this function but not the test that called it, so the caller goes
    // on to its next check while the test is still marked as failed.
    void verifyNoSecretIn(const QByteArray& seen, const QString& where);

    // One fixture serves all the tests of the class: init() resets it before each of them and
    // cleanup() releases it afterwards.
    std::unique_ptr<SendingFixture> f;
};

void TestSecrets::initTestCase()
{
    GatewayEmulator::Options options;
    options.token = kGatewayToken;
    f = std::make_unique<SendingFixture>(u"secrets"_s, options);
}

void TestSecrets::init() { f->reset(); }

void TestSecrets::cleanup() { f->release(); }

QList<QByteArray> TestSecrets::forms() const
{
    QList<QByteArray> out;
    const QString sid = f->emulator().options().sid;
    // Each secret is paired with its account because a basic authentication header encodes the two
    // together: "a:b" becomes "YTpi", in which the Base64 of "b" alone would not be found. Five
    // pairs in three forms give fifteen byte strings to look for. None of the secrets may be
    // empty, since an empty string is found in any text.
    const QList<std::pair<QString, QString>> secrets = {
        {sid, kGatewayToken}, {sid, kWrongGatewayToken}, {kNotifySid, kNotifyToken},
        {f->db().server().user, f->db().server().password}, {f->db().server().user, kWrongDbPassword}};
    for (const auto& [account, secret] : secrets) {
        out << secret.toUtf8() << QUrl::toPercentEncoding(secret)
            << (account + u':' + secret).toUtf8().toBase64();
    }
    return out;
}

void TestSecrets::verifyNoSecretIn(const QByteArray& seen, const QString& where)
{
    for (const QByteArray& form : forms())
        QVERIFY2(!seen.contains(form), qPrintable(where + u" shows a secret: "_s + QString::fromUtf8(seen)));
}

// The capture below is not blind: what the program writes, it sees.
void TestSecrets::captureSeesWhatIsWritten()
{
    // Both streams go to the same file, so the two markers are found whichever stream the message
    // handler in use picks for qWarning().
    OutputCapture capture;
    qWarning("marker-on-stderr");
    std::fputs("marker-on-stdout\n", stdout);
    const QByteArray seen = capture.text();
    QVERIFY(seen.contains("marker-on-stderr"));
    QVERIFY(seen.contains("marker-on-stdout"));
}

void TestSecrets::databaseLinkFailures()
{
    OutputCapture capture;
    const DeploymentSettings good = f->db().deployment();
    QStringList shown;
    // Each of the four settings is a copy of the working one with a single field changed, so a
    // link can fail for that one reason.
    DeploymentSettings wrongPassword = good;
    wrongPassword.DatabasePassword = kWrongDbPassword;
    DeploymentSettings nobodyThere = good;
    nobodyThere.DatabasePort = 1;
    DeploymentSettings untrusted = good; // the certificate is checked against the wrong authority
    untrusted.DatabaseTlsCaFile = f->emulator().caFile();
    DeploymentSettings noDatabase = good;
    noDatabase.DatabaseName = u"merolin_no_such_database"_s;
    for (const DeploymentSettings& d : {wrongPassword, nobodyThere, untrusted, noDatabase}) {
        // A new link for each case, so that nothing left from one failed attempt reaches the next.
        TConnection link;
        const QString text = Startup::OpenLink(link, d); // what the window shows
        QVERIFY2(!text.isEmpty(), "the link should have failed");
        shown << text;
    }
    const QByteArray seen = capture.text();
    verifyNoSecretIn(shown.join(u'\n').toUtf8(), u"a box"_s);
    verifyNoSecretIn(seen, u"the output"_s);
}

void TestSecrets::gatewayFailures_data()
{
    // The fault name picks the branch in gatewayFailures(). Anything other than "token" or "tls"
    // falls through to the unreachable address, so a new row needs its own branch there.
    QTest::addColumn<QString>("fault");
    QTest::newRow("token refused") << u"token"_s;
    QTest::newRow("certificate not trusted") << u"tls"_s;
    QTest::newRow("nobody listening") << u"down"_s;
}

void TestSecrets::gatewayFailures()
{
    QFETCH(QString, fault);
    OutputCapture capture;
    const auto report = f->run(TSendPlan{SendingFixture::job({u"2145550101"_s, u"2145550102"_s}, true),
                                         TSendPlan::Kind::Batch, u"done"_s},
                               2, [&](TSendWorker::Environment& e) {
                                   if (fault == u"token")
                                       e.Gateway.App.setSecret(kWrongGatewayToken);
                                   else if (fault == u"tls")
                                       e.Gateway.CaFile = f->db().server().tlsCaFile; // signed nothing the gateway holds
                                   else
                                       e.Gateway.BaseAddress = u"https://127.0.0.1:1"_s;
                               });
    // Read before the first check, so that a failure message goes to the test's real log and not
    // into the capture file.
    const QByteArray seen = capture.text();
    QVERIFY(report);
    QCOMPARE(report->Counts().Sent, 0);
    // With no box at all the search for secrets would pass without having looked at anything.
    QVERIFY(!f->prompts().boxes.isEmpty());
    QStringList shown = f->prompts().texts();
    for (const TRecipientResult& r : report->Results)
        shown << r.Detail;
    verifyNoSecretIn(shown.join(u'\n').toUtf8(), u"a box"_s);
    verifyNoSecretIn(seen, u"the output"_s);
}

// The operator's notice account, as the registration window uses it.
void TestSecrets::noticeFailures()
{
    OutputCapture capture;
    QStringList shown;
    // The two addresses fail in different ways. The emulator answers, so SendSMS() returns false
    // and LastError() gives one text. At the other address no answer comes and
    // GatewayTransportError gives two, its message and its description.
    for (const QString& address : {f->emulator().baseAddress(), u"https://127.0.0.1:1"_s}) {
        TTwilioSMS notifier;
        notifier.setTwilioBaseAddress(address);
        notifier.setCaFile(f->emulator().caFile());
        notifier.App.setKey(kNotifySid);
        notifier.App.setSecret(kNotifyToken);
        notifier.App.setName(u"+12025550199"_s);
        try {
            QVERIFY(!notifier.SendSMS(u"+12145550103"_s, u"notice"_s));
            shown << notifier.LastError();
        } catch (const GatewayTransportError& e) {
            shown << e.message() << e.description();
        }
    }
    const QByteArray seen = capture.text();
    // One text from the refusal and two from the exception. Any other count means that an address
    // failed in another way than intended. The emulator comes first in the loop, which is why the
    // first text has to be the 401.
    QCOMPARE(shown.size(), 3);
    QVERIFY(shown.first().startsWith(u"HTTP result 401"_s));
    verifyNoSecretIn(shown.join(u'\n').toUtf8(), u"an error text"_s);
    verifyNoSecretIn(seen, u"the output"_s);
}

QTEST_MAIN(TestSecrets)
#include "test_secrets.moc"
