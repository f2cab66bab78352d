/*
 * Ties the workbook's active sheet to its print options and runs setup, preview, printing and PDF
 * export on them. The dialogs edit copies of m_options, which are stored back on acceptance. Each
 * output builds a new PageRenderer from the active sheet, the printed range and the options at
 * that moment. Printer output, including Qt's preview, meets in printTo(), while the single-page
 * viewer paints through renderer().
 */
#include "sheet/print/ReportLink.h"

#include "sheet/model/Workbook.h"
#include "sheet/print/DesignerDialog.h"
#include "sheet/print/PageSetupDialog.h"
#include "sheet/print/PageViewer.h"
#include "sheet/print/PrintingController.h"

#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

using namespace Qt::StringLiterals;

namespace sheet {

ReportLink::ReportLink(Workbook &book, QObject *parent) : QObject(parent), m_book(book)
{
    // This font goes to each renderer made here, so preview and print break the pages by the same
    // text sizes.
    m_font = QFont(u"MS Sans Serif"_s);
    m_font.setPointSizeF(10);
}

void ReportLink::setPrintArea(std::optional<CellRange> area)
{
    // An invalid range counts as no print area, so printedRange() falls back to the used range
    // instead of passing it on.
    if (area && !area->isValid())
        area.reset();
    m_printArea = area;
    emit printAreaChanged();
}

CellRange ReportLink::printedRange() const
{
    // The fallback is worked out at each call and follows the active sheet as it changes.
    return m_printArea ? *m_printArea : m_book.activeSheet()->usedRange();
}

PageRenderer ReportLink::renderer() const
{
    PrintOptions o = m_options;
    o.smoothImages = PrintingController::imageAntiAliasing();
    return PageRenderer(*m_book.activeSheet(), printedRange(), o, m_font);
}

// With keepPrinterPaper false the link's own page layout is put on the printer; with true the
// paper and orientation chosen in a print or preview dialog stay.
bool ReportLink::printTo(QPrinter &printer, bool keepPrinterPaper) const
{
    if (!keepPrinterPaper)
        printer.setPageLayout(m_options.pageLayout());
    PrintOptions o = m_options;
    // Paper and orientation are read back from the printer, so the pages are split for the sheet
    // it will really use. Margins, scale and texts still come from the link.
    o.pageSize = printer.pageLayout().pageSize();
    o.orientation = printer.pageLayout().orientation();
    o.smoothImages = PrintingController::imageAntiAliasing();
    const PageRenderer pages(*m_book.activeSheet(), printedRange(), o, m_font);
    // Our own margins are drawn, so the painter starts at the paper's corner.
    printer.setFullPage(true);
    int first = 1, last = pages.pageCount();
    // Printer pages count from 1. For a printout of 5 pages, a range of 2 to 9 prints 2 to 5, and
    // a missing end page (0) means up to the last.
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        first = std::max(1, printer.fromPage());
        last = std::min(last, printer.toPage() > 0 ? printer.toPage() : last);
    }
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    // Read after setFullPage(), in device pixels: Letter at 600 dots per inch is 5100 x 6600.
    // paintPage() scales its points into this size.
    const QRectF target = printer.paperRect(QPrinter::DevicePixel);
    for (int page = first; page <= last; ++page) {
        // begin() has already opened the first page, so newPage() is called only between pages;
        // calling it before the first would leave a blank one.
        if (page > first && !printer.newPage())
            return false;
        pages.paintPage(painter, page - 1, QRectF(QPointF(0, 0), target.size()));
    }
    return painter.end();
}

bool ReportLink::exportPdf(const QString &fileName) const
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(fileName);
    return printTo(printer);
}

ReportLink::SetupChoice ReportLink::pageSetup(QWidget *parent)
{
    PageSetupDialog dialog(m_options, parent);
    PrintingController::instance().applyLook(&dialog);
    if (dialog.exec() != QDialog::Accepted)
        return SetupChoice::Cancelled;
    // Stored before the choice is acted on, because preview() and print() read m_options. The
    // returned value names the button pressed, not how the preview or print ended.
    m_options = dialog.options();
    switch (dialog.choice()) {
    case PageSetupDialog::Choice::Preview: preview(parent); return SetupChoice::Preview;
    case PageSetupDialog::Choice::Print: print(parent); return SetupChoice::Print;
    case PageSetupDialog::Choice::Ok: break;
    }
    return SetupChoice::Accepted;
}

void ReportLink::preview(QWidget *parent)
{
    PrintingController &controller = PrintingController::instance();
    // Qt's preview asks for all pages at once, so a printout above the limit goes to the page
    // viewer even if "Standard" is selected.
    if (controller.currentPreviewStyle() == u"Standard"_s && pageCount() <= StandardPreviewPageLimit) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setPageLayout(m_options.pageLayout());
        QPrintPreviewDialog dialog(&printer, parent);
        dialog.setObjectName(u"PrintPreviewDialog"_s);
        dialog.setWindowTitle(u"인쇄 미리 보기"_s);
        controller.applyLook(&dialog);
        // Qt emits this again when the user changes the paper in the preview; passing true keeps
        // that paper and splits the pages anew.
        connect(&dialog, &QPrintPreviewDialog::paintRequested, this,
                [this](QPrinter *p) { printTo(*p, true); });
        dialog.exec();
        return;
    }
    PageViewer viewer(*this, parent);
    controller.applyLook(&viewer);
    viewer.exec();
}

bool ReportLink::print(QWidget *parent)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(m_options.pageLayout());
    // The lower bound of 1 keeps the range valid for the dialog. printTo() uses these numbers only
    // if the user picks a page range.
    printer.setFromTo(1, std::max(1, pageCount()));
    QPrintDialog dialog(&printer, parent);
    dialog.setObjectName(u"PrintDialog"_s);
    dialog.setMinMax(1, std::max(1, pageCount()));
    PrintingController::instance().applyLook(&dialog);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The paper picked in the dialog serves this run alone; m_options is left as it was.
    return printTo(printer, true);
}

bool ReportLink::designer(QWidget *parent)
{
    DesignerDialog dialog(m_options, parent);
    PrintingController::instance().applyLook(&dialog);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    m_options = dialog.options();
    return true;
}

} // namespace sheet
