/*
 * Reads or replaces one key of an INI file by splitting the whole file into lines, working on
 * those lines and joining them again. Both entry points load the bytes, parse them into a Document
 * and let locate find the section and key. Reading stops there; writing changes or adds lines,
 * then encodes the text as the file was encoded before. Each line carries its own ending, so lines
 * that are not touched come out with the ending they had.
 */
#include "platform/IniFile.h"

#include "platform/AppError.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace {

// Text and ending together give back exactly the characters the line was cut from, so joining all
// lines restores the text.
struct Line
{
    QString text;  // without its line ending
    QString ending; // "\r\n", "\n", "\r" or "" for the last line
};

// The defaults describe a file that does not exist yet: UTF-8 without a mark and Windows line
// endings.
struct Document
{
    TextCodec::Encoding encoding = TextCodec::Encoding::Utf8;
    QList<Line> lines;
    QString newline = u"\r\n"_s;
};

// Cuts the text at "\r\n", "\n" or a lone "\r". For example "a\r\nb" gives the line "a" ending in
// "\r\n" and the line "b" with no ending.
Document parse(const QByteArray& bytes)
{
    Document doc;
    const QString text = TextCodec::decode(bytes, &doc.encoding);
    int crlf = 0, lf = 0;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == u'\n' || c == u'\r') {
            Line line{text.mid(start, i - start), {}};
            if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n') {
                line.ending = u"\r\n"_s;
                ++crlf;
                // Steps over the "\n" of the pair, which would otherwise be taken as a second,
                // empty line.
                ++i;
            } else {
                line.ending = QString(c);
                if (c == u'\n')
                    ++lf;
            }
            doc.lines.append(line);
            start = i + 1;
        }
    }
    // Text after the last line break becomes a line without an ending. A file that ends in a line
    // break gets no extra empty line here.
    if (start < n)
        doc.lines.append(Line{text.mid(start), {}});
    // New lines follow the ending the file uses more: three "\n" against two "\r\n" choose "\n". A
    // tie, or a file with neither, stays with "\r\n".
    if (lf > crlf)
        doc.newline = u"\n"_s;
    return doc;
}

// "[name]" with blanks around allowed; returns the name or a null string.
QString sectionName(const QString& line)
{
    // Whatever follows the first "]" is ignored, so "[a] x" names the section "a". A lone "[" or a
    // missing "]" makes it no header.
    const QString t = line.trimmed();
    if (t.size() < 2 || !t.startsWith(u'['))
        return {};
    const qsizetype close = t.indexOf(u']');
    if (close < 0)
        return {};
    return t.mid(1, close - 1).trimmed();
}

bool keyMatches(const QString& line, const QString& key, QString* value)
{
    // The first "=" divides the line, so "a=b=c" has the key "a" and the value "b=c". A line
    // without one is no entry.
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return false;
    if (line.left(eq).trimmed().compare(key.trimmed(), Qt::CaseInsensitive) != 0)
        return false;
    if (value) {
        QString v = line.mid(eq + 1).trimmed();
        // The profile functions drop one pair of matching quotes around a value.
        if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
            v = v.mid(1, v.size() - 2);
        *value = v;
    }
    return true;
}

// An index of -1 means not found. The indexes count lines of the Document and hold only until a
// line is inserted before them.
struct Position
{
    qsizetype section = -1; // index of the section header line
    qsizetype key = -1;     // index of the key line
    qsizetype lastInSection = -1; // last non-blank line of the section
};

// Walks the lines once and stops at the first matching key of the first matching section. When the
// key is found early, lastInSection covers only the lines up to it; write uses that field only
// when there is no key.
Position locate(const Document& doc, const QString& section, const QString& key, QString* value)
{
    Position pos;
    bool inside = false;
    for (qsizetype i = 0; i < doc.lines.size(); ++i) {
        const QString& text = doc.lines.at(i).text;
        const QString name = sectionName(text);
        if (!name.isNull()) {
            if (inside)
                break; // the first section of that name is the one that counts
            if (name.compare(section.trimmed(), Qt::CaseInsensitive) == 0) {
                inside = true;
                pos.section = i;
                // An empty section counts its own header as the last line, so a new key lands
                // directly below it.
                pos.lastInSection = i;
            }
            continue;
        }
        if (!inside)
            continue;
        if (!text.trimmed().isEmpty())
            pos.lastInSection = i;
        if (pos.key < 0 && keyMatches(text, key, value)) {
            pos.key = i;
            if (!value)
                break;
            return pos;
        }
    }
    return pos;
}

// A file that exists but cannot be opened gives empty bytes with *exists true; read then finds no
// key in them and returns no value.
QByteArray readBytes(const QString& path, bool* exists)
{
    QFile file(path);
    *exists = file.exists();
    if (!*exists || !file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

namespace IniFile {

std::optional<QString> read(const QString& path, const QString& section, const QString& key)
{
    bool exists = false;
    const QByteArray bytes = readBytes(path, &exists);
    if (!exists)
        return std::nullopt;
    const Document doc = parse(bytes);
    QString value;
    const Position pos = locate(doc, section, key, &value);
    if (pos.key < 0)
        return std::nullopt;
    return value;
}

void write(const QString& path, const QString& section, const QString& key, const QString& value)
{
    bool exists = false;
    const QByteArray bytes = readBytes(path, &exists);
    Document doc = parse(bytes);
    const QString entry = key.trimmed() + u'=' + value;
    // Passing no value pointer asks locate for the position alone.
    const Position pos = locate(doc, section, key, nullptr);
    if (pos.key >= 0) {
        // Only the text is replaced, so the line keeps its own ending.
        doc.lines[pos.key].text = entry;
    } else if (pos.section >= 0) {
        // Inserting after the last non-blank line keeps the blank lines that separate this section
        // from the next one below the new key.
        const qsizetype at = pos.lastInSection;
        if (doc.lines[at].ending.isEmpty())
            doc.lines[at].ending = doc.newline;
        doc.lines.insert(at + 1, Line{entry, doc.newline});
    } else {
        // A last line without an ending must get one first, or the new header would be joined to
        // its text.
        if (!doc.lines.isEmpty() && doc.lines.last().ending.isEmpty())
            doc.lines.last().ending = doc.newline;
        doc.lines.append(Line{u'[' + section.trimmed() + u']', doc.newline});
        doc.lines.append(Line{entry, doc.newline});
    }

    QString text;
    for (const Line& line : std::as_const(doc.lines))
        text += line.text + line.ending;

    const QFileInfo info(path);
    // QSaveFile does not create missing folders. If this fails, opening the file below fails too
    // and raises the error.
    QDir().mkpath(info.absolutePath());
    // Written beside the old file and renamed over it, so a failed write never
    // leaves a half-written settings file behind.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(TextCodec::encode(text, doc.encoding)) < 0
        || !file.commit()) {
        throw AppError(u"설정 파일을 기록할 수 없습니다: %1 (%2)"_s.arg(QDir::toNativeSeparators(path),
                                                                   file.errorString()));
    }
}

} // namespace IniFile
