#!/usr/bin/python3
# Makes the fixture files of the format tests with other programs (run once at
# development time; the files are committed): openpyxl, xlwt, LibreOffice
# headless and libxlsxwriter's constant-memory mode.
import datetime, os, shutil, struct, subprocess, sys, tempfile, zipfile

here = os.path.dirname(os.path.abspath(__file__))
os.chdir(here)

ROWS = [
    ["이름", "전화번호", "가입일", "금액"],
    ["홍길동", "2145550100", datetime.date(2024, 3, 5), 1500],
    ["김철수", 2145550101, datetime.date(2023, 12, 31), 2500.5],
    ["똠방각하", "010-1234-5678", None, None],
]
FORMULAS = [(4, 0, "합계"), (4, 3, "=SUM(D2:D3)"), (4, 1, '=A2&"님"'), (4, 2, "=IF(D2>1000,\"많음\",\"적음\")")]

def openpyxl_file(path):
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "명단"
    for r, row in enumerate(ROWS, 1):
        for c, v in enumerate(row, 1):
            if v is None:
                continue
            cell = ws.cell(row=r, column=c, value=v)
            if isinstance(v, datetime.date):
                cell.number_format = "yyyy-mm-dd"
    for r, c, v in FORMULAS:
        ws.cell(row=r + 1, column=c + 1, value=v)
    ws.column_dimensions["A"].width = 20
    ws["A1"].font = openpyxl.styles.Font(bold=True)
    s2 = wb.create_sheet("Sheet2")
    s2["A1"] = "='명단'!D2*2"
    s2["A2"] = 3.25
    s2["A3"] = True
    wb.active = 1
    wb.save(path)

def xlwt_file(path):
    import xlwt
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("명단")
    date = xlwt.easyxf(num_format_str="yyyy-mm-dd")
    bold = xlwt.easyxf("font: bold on")
    for r, row in enumerate(ROWS):
        for c, v in enumerate(row):
            if v is None:
                continue
            if isinstance(v, datetime.date):
                ws.write(r, c, v, date)
            elif r == 0 and c == 0:
                ws.write(r, c, v, bold)
            else:
                ws.write(r, c, v)
    ws.write(4, 0, "합계")
    ws.write(4, 3, xlwt.Formula("SUM(D2:D3)"))
    ws.write(4, 1, xlwt.Formula('A2&"님"'))
    ws.write(4, 2, xlwt.Formula('IF(D2>1000,"많음","적음")'))
    ws.col(0).width = 20 * 256
    s2 = wb.add_sheet("Sheet2")
    s2.write(0, 0, xlwt.Formula("'명단'!D2*2"))
    s2.write(1, 0, 3.25)
    s2.write(2, 0, True)
    wb.save(path)

def constant_memory_file(path):
    src = os.path.join(tempfile.mkdtemp(), "cm.c")
    with open(src, "w") as f:
        f.write(r'''
#include <xlsxwriter.h>
int main(int argc, char **argv) {
    lxw_workbook_options o = {.constant_memory = LXW_TRUE, .tmpdir = NULL, .use_zip64 = LXW_FALSE};
    lxw_workbook *wb = workbook_new_opt(argv[1], &o);
    lxw_worksheet *ws = workbook_add_worksheet(wb, "명단");
    lxw_format *date = workbook_add_format(wb);
    format_set_num_format(date, "yyyy-mm-dd");
    worksheet_write_string(ws, 0, 0, "이름", NULL);
    worksheet_write_string(ws, 0, 1, "전화번호", NULL);
    worksheet_write_string(ws, 1, 0, "홍길동", NULL);
    worksheet_write_string(ws, 1, 1, "2145550100", NULL);
    worksheet_write_number(ws, 1, 2, 45356, date);
    worksheet_write_number(ws, 1, 3, 1500, NULL);
    worksheet_write_string(ws, 2, 0, "김철수", NULL);
    worksheet_write_number(ws, 2, 1, 2145550101, NULL);
    worksheet_write_number(ws, 2, 3, 2500.5, NULL);
    worksheet_write_formula_num(ws, 4, 3, "=SUM(D2:D3)", NULL, 4000.5);
    return workbook_close(wb);
}
''')
    exe = src[:-2]
    subprocess.check_call(["cc", src, "-o", exe, "-lxlsxwriter"])
    subprocess.check_call([exe, path])

def soffice(src, fmt, out):
    d = tempfile.mkdtemp()
    subprocess.check_call(["soffice", "--headless", "--convert-to", fmt, "--outdir", d, src],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    produced = [f for f in os.listdir(d)][0]
    shutil.move(os.path.join(d, produced), out)

def shared_formula_file(path):
    # A hand-made package: shared formulas, inline and shared strings, a relative
    # sheet path with "..", a boolean, an error and a 1904 date system.
    files = {
        "[Content_Types].xml": '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/></Types>',
        "_rels/.rels": '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="book/main.xml"/></Relationships>',
        "book/main.xml": '<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><workbookPr date1904="1"/><bookViews><workbookView activeTab="0"/></bookViews><sheets><sheet name="공유" sheetId="1" r:id="rId5"/></sheets></workbook>',
        "book/_rels/main.xml.rels": '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId5" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="../parts/s1.xml"/><Relationship Id="rId6" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="/parts/strings.xml"/><Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>',
        "book/styles.xml": '<?xml version="1.0"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts><cellXfs count="2"><xf numFmtId="0" fontId="0"/><xf numFmtId="14" fontId="0" applyNumberFormat="1"/></cellXfs></styleSheet>',
        "parts/strings.xml": '<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="2" uniqueCount="2"><si><t>가나다</t></si><si><r><t>서</t></r><r><rPr><b/></rPr><t>울</t></r><rPh sb="0" eb="1"><t>ソ</t></rPh></si></sst>',
        "parts/s1.xml": '<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
            '<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f t="shared" ref="B1:B3" si="0">A1*10+$A$1</f><v>11</v></c><c r="C1" t="s"><v>0</v></c></row>'
            '<row r="2"><c r="A2"><v>2</v></c><c r="B2"><f t="shared" si="0"/><v>21</v></c><c r="C2" t="s"><v>1</v></c></row>'
            '<row r="3"><c r="A3"><v>3</v></c><c r="B3"><f t="shared" si="0"/><v>31</v></c><c r="C3" t="inlineStr"><is><t xml:space="preserve"> 안녕 </t></is></c></row>'
            '<row><c t="b"><v>1</v></c><c t="e"><v>#DIV/0!</v></c><c s="1"><v>0</v></c></row>'
            '</sheetData></worksheet>',
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in files.items():
            z.writestr(name, text.encode("utf-8"))

def bomb_file(path):
    # 40 MB of blanks inside the sheet: small packed, over the limit the test sets.
    head = '<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("_rels/.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", '<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
        with z.open("xl/worksheets/sheet1.xml", "w") as f:
            f.write(head.encode())
            block = b" " * (1 << 20)
            for _ in range(40):
                f.write(block)
            f.write(b"</sheetData></worksheet>")

def with_filepass(src, dst):
    # The globals of a BIFF8 file with a FILEPASS record after BOF, as an
    # encrypted workbook has it (the record is all a reader needs to refuse).
    data = bytearray(open(src, "rb").read())
    # Locate the workbook stream's first bytes (BOF) in the container.
    bof = data.find(b"\x09\x08\x10\x00\x00\x06\x05\x00")
    rec = b"\x2f\x00\x06\x00" + b"\x00\x00\x01\x00\x01\x00"
    end = bof + 4 + 16
    data[end:end] = rec
    del data[-len(rec):]  # the container keeps its size
    open(dst, "wb").write(bytes(data))

def csv_files():
    rows = [["이름", "전화번호", "메모"], ["홍길동", "2145550100", "쉼표, 따옴표 \"있음\""],
            ["똠방각하", "01012345678", "줄\n바꿈"], ["김철수", "2024-03-05", "=1+2"]]
    def csv_text(sep):
        out = []
        for r in rows:
            fields = []
            for f in r:
                if sep in f or '"' in f or "\n" in f:
                    f = '"' + f.replace('"', '""') + '"'
                fields.append(f)
            out.append(sep.join(fields))
        return "\r\n".join(out) + "\r\n"
    open("utf8-bom.csv", "wb").write(b"\xef\xbb\xbf" + csv_text(",").encode("utf-8"))
    open("utf8.csv", "wb").write(csv_text(",").replace("\r\n", "\n").encode("utf-8"))
    open("cp949.csv", "wb").write(csv_text(",").encode("cp949"))
    open("tab.txt", "wb").write(csv_text("\t").encode("utf-8"))

openpyxl_file("openpyxl.xlsx")
xlwt_file("xlwt.xls")
constant_memory_file("constmem.xlsx")
soffice("openpyxl.xlsx", "xlsx", "libreoffice.xlsx")
soffice("openpyxl.xlsx", "xls", "libreoffice.xls")
soffice("openpyxl.xlsx", "ods", "libreoffice.ods")
shared_formula_file("shared.xlsx")
bomb_file("bomb.xlsx")
with_filepass("xlwt.xls", "password.xls")
csv_files()
open("empty.xlsx", "wb").close()
data = open("libreoffice.xlsx", "rb").read()
open("truncated.xlsx", "wb").write(data[: len(data) // 2])
shutil.copy("libreoffice.xls", "really-xls.xlsx")
data = open("libreoffice.xls", "rb").read()
open("truncated.xls", "wb").write(data[:1536])
open("not-a-workbook.xls", "wb").write(b"name,phone\r\nKim,2145550100\r\n")
