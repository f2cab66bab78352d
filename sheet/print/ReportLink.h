#pragma once

#include "sheet/model/CellRange.h"
#include "sheet/print/PageRenderer.h"

#include <QObject>

#include <memory>
#include <optional>

class QPrinter;
class QWidget;

namespace sheet {

class Workbook;

// Prints the active sheet of a workbook: its used range, or the print area when
// one is set. Holds the page settings and the options the designer edits; the
// printing dialogs take their look from the PrintingController.
class ReportLink : public QObject
{
    Q_OBJECT
public:
    explicit ReportLink(Workbook &book, QObject *parent = nullptr);

    Workbook &workbook() const { return m_book; }
    PrintOptions options() const { return m_options; }
    void setOptions(const PrintOptions &options) { m_options = options; }

    std::optional<CellRange> printArea() const { return m_printArea; }
    void setPrintArea(std::optional<CellRange> area);
    // The cells that print: the print area, else the used range (invalid when empty).
    CellRange printedRange() const;

    // The font of cells without one of their own.
    void setFont(const QFont &font) { m_font = font; }

    // A renderer over the sheet as it is now, with the options and the anti-aliasing switch.
    PageRenderer renderer() const;
    int pageCount() const { return renderer().pageCount(); }

    // Prints pages first..last (1-based, 0 for all, as QPrinter gives them) on the
    // printer, which takes the link's paper unless `keepPrinterPaper` (the user chose one).
    bool printTo(QPrinter &printer, bool keepPrinterPaper = false) const;
    bool exportPdf(const QString &fileName) const;

    enum class SetupChoice { Cancelled, Accepted, Preview, Print };
    // Page setup; leaving it through Preview or Print goes on to that.
    SetupChoice pageSetup(QWidget *parent);
    // Modal preview in the controller's current preview style; long printouts
    // always use the page-at-a-time viewer so no more than one page is in memory.
    void preview(QWidget *parent);
    // The print dialog, then the printout; false when the user cancelled.
    bool print(QWidget *parent);
    // The options dialog; true when the user confirmed.
    bool designer(QWidget *parent);

    // Above this many pages the standard preview, which records every page, is not used.
    static constexpr int StandardPreviewPageLimit = 200;

signals:
    void printAreaChanged();

private:
    Workbook &m_book;
    PrintOptions m_options;
    std::optional<CellRange> m_printArea;
    QFont m_font;
};

} // namespace sheet
