// What a reply asks of the next send, as people write replies: the carriers'
// keywords alone or with filler words, opt-out phrases in English and
// Korean, full-width letters, marks and emoji; a keyword among other words
// for a person to read; the words that opt a number back in.
#include "messaging/gateway/PhoneNumbers.h"
#include "messaging/inbox/Replies.h"

#include <QTest>

using namespace Qt::StringLiterals;
using Keyword = Replies::Keyword;

Q_DECLARE_METATYPE(Replies::Keyword)

namespace {
const QString kLongCode = u"+15005550006"_s;
const QString kTollFree = u"+18005550100"_s;
} // namespace

class TestReplies : public QObject
{
    Q_OBJECT

private slots:
    void verdicts_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("organisation");
        QTest::addColumn<Keyword>("verdict");
        const auto row = [](const char* name, const QString& reply, Keyword verdict,
                            const QString& organisation = kLongCode) {
            QTest::newRow(name) << reply << organisation << verdict;
        };
        // The carriers' keywords, as people type them.
        row("the bare word", u"STOP"_s, Keyword::OptOut);
        row("lower case with a full stop", u"Stop."_s, Keyword::OptOut);
        row("with please", u"STOP please"_s, Keyword::OptOut);
        row("marks and an emoji", u"stop!! 🙏"_s, Keyword::OptOut);
        row("full-width letters", u"ＳＴＯＰ"_s, Keyword::OptOut);
        row("two words", u"opt out"_s, Keyword::OptOut);
        row("stop all", u"STOP ALL"_s, Keyword::OptOut);
        row("unsubscribe me", u"Unsubscribe me"_s, Keyword::OptOut);
        row("cancel, thanks", u"cancel, thanks"_s, Keyword::OptOut);
        row("a Korean filler after it", u"STOP 주세요"_s, Keyword::OptOut);
        // Phrases wherever they stand.
        row("stop texting me", u"Please stop texting me"_s, Keyword::OptOut);
        row("remove me from the list", u"Remove me from your list"_s, Keyword::OptOut);
        row("an apostrophe", u"Don’t text me anymore"_s, Keyword::OptOut);
        row("take me off", u"take me off this list please"_s, Keyword::OptOut);
        row("Korean", u"수신거부"_s, Keyword::OptOut);
        row("Korean with a space and an ending", u"수신 거부합니다"_s, Keyword::OptOut);
        row("Korean: no more texts", u"문자 그만 보내세요"_s, Keyword::OptOut);
        row("Korean: do not send", u"이제 보내지 마세요!"_s, Keyword::OptOut);
        row("Korean: I will not receive", u"더 이상 받지 않겠습니다"_s, Keyword::OptOut);
        // A keyword among other words: a person reads it first.
        row("stop by the office", u"Stop by the office at 5"_s, Keyword::Unclear);
        row("cancel a lunch", u"Cancel Wednesday's lunch?"_s, Keyword::Unclear);
        row("the end of the service", u"See you at the end of the service"_s, Keyword::Unclear);
        row("Korean: stopped?", u"예배가 중지되나요?"_s, Keyword::Unclear);
        // Ordinary replies.
        row("thanks", u"Thanks, see you Sunday"_s, Keyword::None);
        row("Korean thanks", u"감사합니다"_s, Keyword::None);
        row("a keyword inside a word", u"Weekend plans?"_s, Keyword::None);
        row("nothing but marks", u"?!"_s, Keyword::None);
        row("empty", QString(), Keyword::None);
        // Receiving again takes the word alone.
        row("start", u"start"_s, Keyword::OptIn);
        row("unstop", u" UNSTOP "_s, Keyword::OptIn);
        row("yes", u"Yes"_s, Keyword::OptIn);
        row("yes on a toll-free number", u"YES"_s, Keyword::None, kTollFree);
        row("yes as an answer", u"Yes."_s, Keyword::None);
        row("start in a sentence", u"Start at 9?"_s, Keyword::None);
    }
    void verdicts()
    {
        QFETCH(QString, reply);
        QFETCH(QString, organisation);
        QFETCH(Keyword, verdict);
        QCOMPARE(Replies::KeywordOf(reply, organisation), verdict);
    }

    void normalised_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalised");
        QTest::newRow("case and marks") << u"  Stop!! "_s << u"STOP"_s;
        QTest::newRow("full-width") << u"ＳＴＯＰ ＡＬＬ"_s << u"STOP ALL"_s;
        QTest::newRow("apostrophes join, dashes part") << u"Don’t—text me"_s << u"DONT TEXT ME"_s;
        QTest::newRow("emoji with a joiner") << u"stop 👍🏽 please 👨‍👩‍👧"_s << u"STOP PLEASE"_s;
        QTest::newRow("Korean kept, spaces collapsed") << u"수신   거부!"_s << u"수신 거부"_s;
    }
    void normalised()
    {
        QFETCH(QString, text);
        QFETCH(QString, normalised);
        QCOMPARE(Replies::Normalised(text), normalised);
    }

    void numbersAsTheGatewayWritesThem_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("e164");
        QTest::newRow("a US number") << u"+12145550101"_s << true;
        QTest::newRow("a plus sent before a plus") << u"+1+12145550101"_s << false;
        QTest::newRow("with dashes") << u"+1214-555-0101"_s << false;
        QTest::newRow("no plus") << u"12145550101"_s << false;
        QTest::newRow("a zero after the plus") << u"+0214555010"_s << false;
        QTest::newRow("sixteen digits") << u"+1234567890123456"_s << false;
    }
    void numbersAsTheGatewayWritesThem()
    {
        QFETCH(QString, number);
        QFETCH(bool, e164);
        QCOMPARE(PhoneNumbers::IsE164(number), e164);
    }
};

QTEST_GUILESS_MAIN(TestReplies)
#include "messaging/gateway/PhoneNumbers.h"
#include "test_replies.moc"
