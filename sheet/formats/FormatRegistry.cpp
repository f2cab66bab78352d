// The formats by extension and the open and save dialogs' filters.
#include "sheet/formats/SheetFormat.h"

#include "sheet/formats/OdsFormat.h"
#include "sheet/formats/TextFormats.h"
#include "sheet/formats/XlsFormat.h"
#include "sheet/formats/XlsxFormat.h"
#include "sheet/model/Workbook.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace sheet::formats {

// --- registry

namespace {


// Order of the open dialog's entries after "All Supported".
std::vector<std::unique_ptr<SheetFormat>> readFormats()
{
    // The order also matters to forPath(), which takes the first format that lists the extension.
    std::vector<std::unique_ptr<SheetFormat>> v;
    v.push_back(std::make_unique<XlsxFormat>(false));
    v.push_back(std::make_unique<XlsFormat>(false));
    v.push_back(std::make_unique<XlsxFormat>(true));
    v.push_back(std::make_unique<XlsFormat>(true));
    v.push_back(std::make_unique<OdsFormat>());
    v.push_back(std::make_unique<DelimitedTextFormat>(DelimitedTextFormat::Csv));
    v.push_back(std::make_unique<DelimitedTextFormat>(DelimitedTextFormat::Tab));
    return v;
}

// Order of the save dialog's entries; the first is the default.
std::vector<std::unique_ptr<SheetFormat>> writeFormats()
{
    // Differs from the read list in members as well as order: OdsFormat is missing here, while
    // HtmlFormat and Xml2003Format are found only here.
    std::vector<std::unique_ptr<SheetFormat>> v;
    v.push_back(std::make_unique<XlsFormat>(false));
    v.push_back(std::make_unique<XlsFormat>(true));
    v.push_back(std::make_unique<XlsxFormat>(false));
    v.push_back(std::make_unique<XlsxFormat>(true));
    v.push_back(std::make_unique<DelimitedTextFormat>(DelimitedTextFormat::Csv));
    v.push_back(std::make_unique<DelimitedTextFormat>(DelimitedTextFormat::Tab));
    v.push_back(std::make_unique<HtmlFormat>());
    v.push_back(std::make_unique<Xml2003Format>());
    return v;
}

// Keeps the formats' order and does not remove an extension that two formats share.
QStringList extensionsOf(const std::vector<std::unique_ptr<SheetFormat>> &formats)
{
    QStringList out;
    for (const auto &f : formats)
        out << f->extensions();
    return out;
}

} // namespace

// Returns a newly made format owned by the caller, or null when the path has no extension or no
// format lists it.
std::unique_ptr<SheetFormat> FormatRegistry::forPath(const QString &path, bool forWriting)
{
    // Takes the part after the last dot, so "a.b.CSV" gives "csv". The lookup below is
    // case-sensitive and needs the lower case.
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext.isEmpty())
        return nullptr;
    for (auto &f : forWriting ? writeFormats() : readFormats()) {
        // Moves the match out of the temporary list, which destroys the other formats on return.
        if (f->extensions().contains(ext))
            return std::move(f);
    }
    return nullptr;
}

QStringList FormatRegistry::readableExtensions() { return extensionsOf(readFormats()); }
QStringList FormatRegistry::writableExtensions() { return extensionsOf(writeFormats()); }

// The first entry joins the patterns of all readable formats with spaces, as in "(*.a *.b)"; one
// entry per format follows in list order.
QStringList FormatRegistry::openFilters()
{
    QStringList patterns;
    for (const QString &e : readableExtensions())
        patterns << u"*."_s + e;
    QStringList out{u"All Supported ("_s + patterns.join(u' ') + u')'};
    for (const auto &f : readFormats())
        out << f->filter();
    return out;
}

QStringList FormatRegistry::saveFilters()
{
    QStringList out;
    for (const auto &f : writeFormats())
        out << f->filter();
    return out;
}

// Picks the format by extension alone, without looking at the content. The error text is written
// only on failure, and error may be null.
bool FormatRegistry::load(const QString &path, Workbook &book, QString *error)
{
    std::unique_ptr<SheetFormat> f = forPath(path, false);
    if (!f) {
        if (error)
            *error = u"Cannot open \""_s + QDir::toNativeSeparators(path)
                + u"\": files of this type cannot be opened"_s;
        return false;
    }
    if (f->read(path, book))
        return true;
    // The message is held by the format object, so it is copied out before f is destroyed on
    // return.
    if (error)
        *error = f->errorString();
    return false;
}

// Mirrors load() with the write list, so a file that could be opened may still be refused here for
// its extension.
bool FormatRegistry::save(const Workbook &book, const QString &path, QString *error)
{
    // An unknown extension is refused here, before any format is asked to write to the path.
    std::unique_ptr<SheetFormat> f = forPath(path, true);
    if (!f) {
        if (error)
            *error = u"Cannot save \""_s + QDir::toNativeSeparators(path)
                + u"\": files of this type cannot be saved"_s;
        return false;
    }
    if (f->write(book, path))
        return true;
    if (error)
        *error = f->errorString();
    return false;
}

} // namespace sheet::formats
