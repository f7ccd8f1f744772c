#!/usr/bin/env python3
"""How many legacy zip names (no UTF-8 flag) `nvx list` reads right.

For each code page, zips of one name (15 zips), three names (5 zips) and
fifteen names (1 zip), written with raw names as old Windows and DOS tools
wrote them, are listed under each locale given; a name counts when the
listing shows it exactly. Prints one table per locale.

usage: bench/legacy_names.py [NVX] [LOCALE...]   (defaults: build/cli/nvx, C.UTF-8)
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib

NAMES = {
    "gb18030": "通讯录.csv 会议纪要.docx 财务报表.xlsx 项目计划.pptx 工作总结.doc 照片.jpg 合同扫描件.pdf "
               "员工名单.xls 年度预算.xlsx 产品说明书.pdf 培训资料.ppt 客户信息.txt 发票.pdf 简历.docx 新建文本文档.txt",
    "big5": "通訊錄.csv 會議記錄.docx 財務報表.xlsx 專案計畫.pptx 功能規格.doc 照片.jpg 合約掃描.pdf "
            "員工名單.xls 年度預算.xlsx 產品說明書.pdf 許可證.pdf 申請表.doc 客戶資料.txt 履歷表.docx 新增資料夾.zip",
    "cp932": "表計算.xlsx 予定表.xls 議事録.docx 見積書.pdf 請求書.xlsx 写真.jpg 会議資料.pptx 能力評価.doc "
             "ソフト一覧.txt 申込書.pdf 社員名簿.xls 報告書.docx 契約書.pdf 資料.zip テスト結果.csv",
    "cp949": "주소록.csv 회의록.docx 재무제표.xlsx 프로젝트계획.pptx 업무보고서.doc 사진.jpg 계약서.pdf "
             "직원명단.xls 연간예산.xlsx 제품설명서.pdf 교육자료.ppt 고객정보.txt 견적서.pdf 이력서.docx 일정표.xls",
    "cp1251": "Отчёт.docx Договор.pdf Счёт-фактура.xlsx Презентация.pptx Фотографии.jpg Сотрудники.xls "
              "Бюджет2020.xlsx Протокол.doc Инструкция.pdf Резюме.docx Заявление.doc Прайс-лист.xls "
              "Накладная.pdf Письмо.txt Расписание.xlsx",
    "cp1252": "Résumé.docx Café.pdf Straße.txt Größe.xlsx Año.jpg Crème.doc Übersicht.pptx Façade.jpg "
              "Déjà.txt Niño.png Smörgåsbord.pdf Ångström.csv Señor.doc Noël.jpg Zürich.pdf",
}
NAMES["cp866"] = NAMES["cp1251"]
NAMES["koi8_r"] = NAMES["cp1251"]
NAMES["cp437"] = NAMES["cp1252"]
ORDER = ["gb18030", "big5", "cp932", "cp949", "cp1251", "cp866", "koi8_r", "cp1252", "cp437"]


def write_zip(path, raw_names, host):
    """A stored zip whose names are the raw bytes given, without the UTF-8 flag."""
    out, central = bytearray(), bytearray()
    for raw in raw_names:
        data = b"x"
        crc = zlib.crc32(data)
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, crc, 1, 1, len(raw), 0)
        out += raw + data
        central += struct.pack("<IBBHHHHHIIIHHHHHII", 0x02014B50, 20, host, 20, 0, 0, 0, 0x21,
                               crc, 1, 1, len(raw), 0, 0, 0, 0, 0x20, offset) + raw
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(raw_names), len(raw_names),
                      len(central), len(out), 0)
    with open(path, "wb") as f:
        f.write(out + central + end)


def listed_names(nvx, archive, locale):
    env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_CTYPE", "LANG")}
    env["LC_ALL"] = locale
    run = subprocess.run([nvx, "list", "--json", archive], env=env, capture_output=True,
                         text=True, stdin=subprocess.DEVNULL)
    return [json.loads(line)["name"] for line in run.stdout.splitlines() if line.startswith("{")]


def main():
    nvx = sys.argv[1] if len(sys.argv) > 1 else "build/cli/nvx"
    locales = sys.argv[2:] or ["C.UTF-8"]
    with tempfile.TemporaryDirectory() as work:
        for locale in locales:
            print(f"\n{locale}: right of total (one name per zip / three / fifteen)")
            totals = [0, 0, 0]
            for cp in ORDER:
                names = NAMES[cp].split()
                host = 0  # FAT: what Windows and DOS tools record
                counts = []
                for group in (1, 3, 15):
                    right = 0
                    for start in range(0, 15, group):
                        chunk = names[start:start + group]
                        path = os.path.join(work, f"{cp}-{group}-{start}.zip")
                        write_zip(path, [n.encode(cp) for n in chunk], host)
                        got = listed_names(nvx, path, locale)
                        right += sum(1 for n in chunk if n in got)
                    counts.append(right)
                for i, c in enumerate(counts):
                    totals[i] += c
                print(f"  {cp:8} {counts[0]:2}/15  {counts[1]:2}/15  {counts[2]:2}/15")
            n = 15 * len(ORDER)
            print(f"  {'all':8} {totals[0]:3}/{n} {totals[1]:3}/{n} {totals[2]:3}/{n}")


if __name__ == "__main__":
    main()
