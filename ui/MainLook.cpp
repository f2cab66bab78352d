#include "ui/MainLook.h"

#include "platform/Fonts.h"
#include "ui/widgets/Artwork.h"
#include "ui/widgets/Memo.h"
#include "ui/widgets/PictureButton.h"
#include "ui_SpreadSheetMain.h"

#include <QLabel>
#include <QLineEdit>
#include <QTabBar>

using namespace Qt::StringLiterals;

void ApplyMainLook(Ui::TSpreadSheetFormContent& c)
{
    QPalette white = c.Panel6->palette();
    white.setColor(QPalette::Window, Qt::white);
    for (QWidget* w : {static_cast<QWidget*>(c.Panel6), static_cast<QWidget*>(c.Panel1),
                       static_cast<QWidget*>(c.Panel3)}) {
        w->setAutoFillBackground(true);
        w->setPalette(white);
    }
    c.Panel1->setFrameShape(QFrame::Box);
    c.Panel3->setFrameShape(QFrame::Box);
    QPalette blue = white;
    blue.setColor(QPalette::Window, QColor(0x3C, 0xA3, 0xFF));
    blue.setColor(QPalette::WindowText, Qt::white);
    for (QWidget* w : {static_cast<QWidget*>(c.Panel4), static_cast<QWidget*>(c.Panel5)}) {
        w->setAutoFillBackground(true);
        w->setPalette(blue);
    }

    // The top bar: the window's font, in bold.
    const QFont bold = Fonts::Form(u"MS Sans Serif"_s, -11, true);
    c.Label3->setFont(bold);
    c.Label5->setFont(bold);
    c.Button1->setFont(bold);
    c.Label7->setFont(bold);
    QFont link = bold;
    link.setUnderline(true);
    c.Label7->setFont(link);
    c.Label7->setStyleSheet(u"color: blue;"_s);
    c.Label7->setCursor(Qt::PointingHandCursor);

    const QFont tabFont = Fonts::Form(u"MS Sans Serif"_s, -13, true);
    c.PageControl1->setFont(tabFont);
    c.PageControl1->setDocumentMode(true);

    // Side panels: Korean text font; sender captions bold.
    // Set with their weight, so that the tab control's bold does not reach them.
    const QFont panelFont = Fonts::Form(u"맑은 고딕"_s, -13);
    const QFont caption = Fonts::Form(u"맑은 고딕"_s, -13, true);
    for (QWidget* w : {static_cast<QWidget*>(c.Memo1), static_cast<QWidget*>(c.txtMsg),
                       static_cast<QWidget*>(c.Memo2), static_cast<QWidget*>(c.Memo3),
                       static_cast<QWidget*>(c.Edit0), static_cast<QWidget*>(c.Edit1),
                       static_cast<QWidget*>(c.Edit2), static_cast<QWidget*>(c.Edit3),
                       static_cast<QWidget*>(c.Edit5), static_cast<QWidget*>(c.Edit6),
                       static_cast<QWidget*>(c.Edit7), static_cast<QWidget*>(c.call1),
                       static_cast<QWidget*>(c.callName), static_cast<QWidget*>(c.req1),
                       static_cast<QWidget*>(c.ComboBox1)})
        w->setFont(panelFont);
    for (QLabel* l : {c.Label1, c.Label2, c.Label4, c.Label6, c.Panel3GroupCaption, c.Panel4RecipientCaption,
                      c.Panel4SenderCaption, c.Panel4NumberCaption, c.Panel5RecipientCaption,
                      c.Panel5SenderCaption, c.Panel5NumberCaption})
        l->setFont(caption);
    const QFont heading = Fonts::Sized(caption, 15);
    for (QLabel* l : {c.Panel1Heading, c.Panel3Heading, c.Panel4Heading, c.Panel5Heading})
        l->setFont(heading);
    for (QLabel* band : {c.Panel1Band, c.Panel3Band}) {
        band->setAutoFillBackground(true);
        QPalette purple = band->palette();
        purple.setColor(QPalette::Window, QColor(0x6A, 0x3F, 0xA0));
        band->setPalette(purple);
    }
    // A small window takes its room from the memos, never from the one-line boxes.
    for (QWidget* panel : {c.Panel1, c.Panel3, c.Panel4, c.Panel5})
        for (QLineEdit* box : panel->findChildren<QLineEdit*>())
            box->setMinimumHeight(box->sizeHint().height());
    c.Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    c.txtMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    c.Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    c.Memo3->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    c.lbDescrip->setAutoFillBackground(true);
    QPalette desc = c.lbDescrip->palette();
    desc.setColor(QPalette::Window, QColor(0x31, 0x6A, 0xC5));
    desc.setColor(QPalette::WindowText, Qt::white);
    c.lbDescrip->setPalette(desc);
    c.lbDescrip->setFont(tabFont);
    c.lbDescrip->setContentsMargins(6, 4, 6, 4);
    // The cell text bar between its lines, as a tool bar of the page.
    c.ToolBar2->setStyleSheet(u"QFrame#ToolBar2 { border-top: 1px solid palette(mid); border-bottom: 1px solid palette(mid); }"_s);
    c.Panel2->setFont(tabFont);
    c.edtCellEdit->setFont(tabFont);

    FaceStyle close = Artwork::solidFace(u"닫기"_s, QColor(0x6A, 0x3F, 0xA0));
    close.glyph = u"⇦"_s;
    c.PicButton2->setFace(close);
    c.PicButton7->setFace(Artwork::plainFace(u"발송대상 엑셀 불러오기"_s, 10));
    c.PicButton8->setFace(Artwork::plainFace(u"발송대상 엑셀저장"_s, 10));
    c.PicButton6->setFace(Artwork::plainFace(u"SMS전체발송"_s, 10));
    c.PicButton3->setFace(Artwork::plainFace(u"그룹선택"_s, 10));
    c.PicButton4->setFace(Artwork::plainFace(u"SMS전체발송"_s, 10));
    c.PicButton1->setFace(Artwork::solidFace(u"메시지 전송"_s, QColor(0xFF, 0xA2, 0x00)));
    c.PicButton5->setFace(Artwork::solidFace(u"메시지 전송"_s, QColor(0xFF, 0xA2, 0x00)));
    for (TPicButton* b : {c.PicButton7, c.PicButton8, c.PicButton6, c.PicButton3, c.PicButton4}) {
        FaceStyle s = b->face();
        s.foreground = QColor(0x3A, 0x2A, 0x6A);
        s.bold = true;
        b->setFace(s);
    }
    c.WebBrowser1->setAutoFillBackground(true);
    c.WebBrowser1->setPalette(white);
}

void NameMainInputs(Ui::TSpreadSheetFormContent& c, QWidget* sheetView)
{
    // A field with a caption beside it is named by it (and reached by its
    // Alt key, where it has one); the others get a short name of their own.
    const std::pair<QLabel*, QWidget*> buddies[] = {
        {c.Panel2, c.edtCellEdit},
        {c.Label4, c.Edit2},
        {c.Label6, c.Edit3},
        {c.Panel4RecipientCaption, c.call1},
        {c.Panel4SenderCaption, c.callName},
        {c.Panel4NumberCaption, c.req1},
        {c.Label1, c.Edit0},
        {c.Label2, c.Edit1},
        {c.Panel5RecipientCaption, c.Edit6},
        {c.Panel5SenderCaption, c.Edit5},
        {c.Panel5NumberCaption, c.Edit7},
        {c.Panel3GroupCaption, c.ComboBox1},
    };
    for (const auto& [label, field] : buddies)
        label->setBuddy(field);
    c.Memo1->setAccessibleName(u"메시지 내용"_s);
    c.txtMsg->setAccessibleName(u"한 번호로 보낼 메시지 내용"_s);
    c.Memo2->setAccessibleName(u"회원에게 보낼 메시지 내용"_s);
    c.Memo3->setAccessibleName(u"한 회원에게 보낼 메시지 내용"_s);
    sheetView->setAccessibleName(u"발송 대상 시트"_s);
    // The send button leads into the sheet, and the sheet on to the single send.
    QWidget::setTabOrder(c.PicButton6, sheetView);
    QWidget::setTabOrder(sheetView, c.call1);
    sheetView->setAccessibleDescription(u"Tab과 화살표로 셀 사이를 움직이고, F6으로 시트 밖의 다음 칸으로 갑니다."_s);
    c.Grid1->setAccessibleName(u"발송 기록 목록"_s);
    c.Grid2->setAccessibleName(u"회원 목록"_s);
}
