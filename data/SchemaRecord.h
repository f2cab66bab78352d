#pragma once

#include <QString>
#include <QStringList>

class TConnection;

// What the operator's database says of itself at sign-in: the migrations
// its record lacks, and the program's tables kept by an engine without
// transactions. Said once, in one box.
namespace SchemaRecord {

// The shipped migrations, in the order they are run.
const QStringList& Files();

struct Findings
{
    QStringList toRun;               // files of data/migrations, in order
    QStringList withoutTransactions; // "smslog (MyISAM)"
    bool IsEmpty() const { return toRun.isEmpty() && withoutTransactions.isEmpty(); }
};

// Reads the record and the engines. Without the record (before 007) that
// file is what to run: it records what the database already has. A record
// this account may not read says nothing. Database errors are thrown.
Findings Read(TConnection& link);

// The box's text; empty when there is nothing to say.
QString NoticeText(const Findings& findings);

} // namespace SchemaRecord
