#pragma once

#include <QDialog>
#include <QImage>

#include <memory>

class QLabel;
class QSpinBox;

namespace sheet {

class PageRenderer;
class ReportLink;

// A preview that draws one page at a time, for printouts of any length: only the
// page on screen is rendered and kept.
class PageViewer : public QDialog
{
    Q_OBJECT
public:
    PageViewer(ReportLink &link, QWidget *parent = nullptr);
    ~PageViewer() override;

    int pageCount() const;
    int currentPage() const { return m_page; } // from 0
    void showPage(int page);
    // The page as shown (the cached picture); null before the first paint.
    QImage shownImage() const { return m_image; }

private:
    class PageArea;
    ReportLink &m_link;
    std::unique_ptr<PageRenderer> m_pages;
    PageArea *m_area;
    QSpinBox *m_pageBox;
    QLabel *m_total;
    int m_page = 0;
    QImage m_image;
    int m_imagePage = -1;
    QSize m_imageSize;
};

} // namespace sheet
