#pragma once

// What in a message's text gets it filtered by the carriers, found before it
// is sent: each finding says why carriers dislike it. Plain computations on
// the text, safe from any thread; the question before a send asks about them
// once.

#include <QList>
#include <QString>
#include <QStringList>

struct TTextFinding
{
    enum class Kind
    {
        Shortener, // a link through a public link shortener
        AllCaps,   // every Latin letter a capital
        ManyLinks, // more than three links
        NoName,    // the organisation's name is nowhere in the text
        NoOptOut,  // a first message to some number shows no way to opt out
    };
    Kind kind;
    QString Text; // what was found and why carriers dislike it
};

namespace TextCheck {

// The links of a text (with or without a scheme), in order.
QStringList Links(const QString& text);
// Whether the host (of a link) is a public link shortener (data/link-shorteners.tsv), or under one.
bool IsShortener(const QString& host);
// Whether the text shows a way to opt out: "수신거부: STOP", "Reply STOP to opt out" and the like.
bool ShowsOptOut(const QString& text);

// The findings of `body` (what is sent) from an organisation named
// `organisation` (the sender name as typed; empty: unknown), whose
// recipients include `firstContacts` who were never sent a message before.
QList<TTextFinding> Findings(const QString& body, const QString& organisation, int firstContacts);

// The question before a send: the findings, and whether to send as it is.
QString Question(const QList<TTextFinding>& findings);

} // namespace TextCheck
