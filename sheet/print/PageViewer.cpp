/*
 * Previews a printout by drawing the current page into an image and showing it scaled to the
 * window. The buttons and the page box all go through showPage(), which clamps the number, stores
 * it and asks the page area to repaint. The area's paint event then renders the page if the cached
 * image is for another page or size. Page numbers count from 0 inside and from 1 in the page box.
 */
#include "sheet/print/PageViewer.h"

#include "sheet/print/PrintingController.h"
#include "sheet/print/ReportLink.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace sheet {

// Being nested in PageViewer, this widget may use its private members: it reads the renderer and
// the current page, and keeps the image cache there so that shownImage() can return it.
class PageViewer::PageArea : public QWidget
{
public:
    explicit PageArea(PageViewer &viewer) : QWidget(&viewer), m_viewer(viewer)
    {
        setObjectName(u"pageArea"_s);
        setMinimumSize(300, 380);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0x80, 0x80, 0x80));
        PageViewer &v = m_viewer;
        const QSizeF paper = v.m_pages->paperPoints();
        // Pixels per point, with 10 pixels kept free on each side. Letter paper (612 x 792 points)
        // in an area of 700 x 800 gives min(1.11, 0.985), so the page becomes 603 x 780 pixels.
        // The floor of 0.05 keeps the image size positive in a tiny area.
        const double fit = std::min((width() - 20) / paper.width(), (height() - 20) / paper.height());
        const QSize size = (paper * std::max(fit, 0.05)).toSize();
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        const bool smooth = PrintingController::imageAntiAliasing();
        if (v.m_imagePage != v.m_page || v.m_imageSize != size) {
            // Smoothing draws the page at twice the size and scales it down.
            const qreal dpr = devicePixelRatioF() * (smooth ? 2.0 : 1.0);
            // With the ratio set, the painter still works in logical units, so the target is
            // `size` at either resolution. With smoothing on a plain screen, 603 x 780 is held as
            // 1206 x 1560 pixels.
            QImage image(size * dpr, QImage::Format_RGB32);
            image.setDevicePixelRatio(dpr);
            // A new QImage has uninitialised pixels, so the paper's white has to be filled in
            // first.
            image.fill(Qt::white);
            QPainter ip(&image);
            v.m_pages->paintPage(ip, v.m_page, QRectF(QPointF(0, 0), QSizeF(size)));
            ip.end();
            v.m_image = image;
            v.m_imagePage = v.m_page;
            v.m_imageSize = size;
        }
        p.fillRect(target.translated(3, 3), QColor(0x40, 0x40, 0x40));
        p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
        p.drawImage(target, v.m_image);
    }

private:
    PageViewer &m_viewer;
};

// The renderer is taken once, so the page breaks and count stay those of this moment, while the
// Print button has the link build a fresh one. The link is held by reference and must outlive the
// viewer.
PageViewer::PageViewer(ReportLink &link, QWidget *parent)
    : QDialog(parent), m_link(link), m_pages(std::make_unique<PageRenderer>(link.renderer()))
{
    setObjectName(u"PageViewer"_s);
    setWindowTitle(u"인쇄 미리 보기"_s);
    resize(720, 860);
    m_area = new PageArea(*this);
    auto *first = new QPushButton(u"처음"_s, this);
    auto *previous = new QPushButton(u"이전"_s, this);
    auto *next = new QPushButton(u"다음"_s, this);
    auto *last = new QPushButton(u"마지막"_s, this);
    auto *print = new QPushButton(u"인쇄(&P)..."_s, this);
    auto *close = new QPushButton(u"닫기"_s, this);
    m_pageBox = new QSpinBox(this);
    m_pageBox->setObjectName(u"page"_s);
    m_pageBox->setRange(1, std::max(1, pageCount()));
    m_total = new QLabel(u"/ "_s + QString::number(pageCount()), this);
    auto *bar = new QHBoxLayout;
    for (QWidget *w : std::initializer_list<QWidget *>{first, previous, m_pageBox, m_total, next, last})
        bar->addWidget(w);
    bar->addStretch();
    bar->addWidget(print);
    bar->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_area, 1);
    connect(first, &QPushButton::clicked, this, [this] { showPage(0); });
    connect(previous, &QPushButton::clicked, this, [this] { showPage(m_page - 1); });
    connect(next, &QPushButton::clicked, this, [this] { showPage(m_page + 1); });
    connect(last, &QPushButton::clicked, this, [this] { showPage(pageCount() - 1); });
    connect(m_pageBox, &QSpinBox::valueChanged, this, [this](int v) { showPage(v - 1); });
    connect(print, &QPushButton::clicked, this, [this] { m_link.print(this); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

// Defined here because deleting m_pages needs the complete PageRenderer, which the header only
// declares.
PageViewer::~PageViewer() = default;

int PageViewer::pageCount() const { return m_pages->pageCount(); }

void PageViewer::showPage(int page)
{
    // Clamping lets the buttons pass m_page - 1 or m_page + 1 unchecked: on the last of 5 pages
    // Next asks for 5, gets 4 and returns below.
    page = std::clamp(page, 0, std::max(0, pageCount() - 1));
    if (page == m_page)
        return;
    // Set before the page box, whose valueChanged calls showPage() again; that inner call finds
    // the page already current and stops.
    m_page = page;
    m_pageBox->setValue(page + 1);
    m_area->update();
}

} // namespace sheet
