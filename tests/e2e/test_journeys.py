"""Journeys through the real program as a user makes them: a file opened, searched and sorted, an
unreadable file, a library script, an export opened again, scripts deleted, the Chinese interface,
the pane border and the window moved by its header. Dialogs are answered from the scripted queue
here; test_native_dialogs.py answers the real GTK ones."""

import openpyxl
import pytest

from vellora_app import VelloraApp, run, wait_for
from vellora_page import FIXTURES, SETTINGS_ZH, DialogQueue, Page, write_csv, write_settings

ORDER_COLUMNS = ["id", "customer", "city", "amount"]
# Amounts whose order as numbers differs from their order as text.
ORDERS = [
    ["1", "Anna Schmidt", "Berlin", "100"],
    ["2", "Bo Chen", "上海", "9"],
    ["3", "Carla Núñez", "Zürich", "10"],
    ["4", "Dmitri Ivanov", "Moskva", "2.5"],
    ["5", "Eve Adams", "Boston", "-3"],
    ["6", "Frank Li", "北京", "1000"],
    ["7", "Grace Han", "Seoul", "75"],
    ["8", "Hana Sato", "Tokyo", "0.5"],
]
SAMPLE_COLUMNS = ["A", "B"]
SAMPLE_ROWS = [["1", "4"], ["2", "5"], ["3", "6"]]


@pytest.fixture
def queue(tmp_path):
    return DialogQueue(tmp_path / "dialog-answers")


@pytest.fixture
def app_with_queue(tmp_path, queue):
    app = VelloraApp(tmp_path / "home", extra_env=queue.env())
    yield app
    app.close()


def ids(grid):
    return [row[0] for row in grid["rows"]]


def test_open_search_sort_fail_sample_export_and_reopen(tmp_path, queue, app_with_queue):
    page = Page(app_with_queue)
    orders = write_csv(tmp_path / "orders.csv", ORDER_COLUMNS, ORDERS)

    # Open a CSV: the grid shows every row in file order, with the Export button.
    queue.answer(f"path {orders}")
    page.grid_button("Open File").click()
    grid = page.wait_for_grid(lambda g: g["rows"] == ORDERS, "the orders table")
    assert grid["columns"] == ORDER_COLUMNS
    assert grid["footer"] == ["8 rows", "Ready"]
    assert grid["banner"] is None and grid["empty_state"] is None
    assert grid["buttons"] == ["Open File", "Export"]
    assert queue.requests() == ["open Data: csv xls xlsx;"]

    # Search narrows the rows, in either case and across scripts, and the footer says so.
    page.type_search("an")
    grid = page.wait_for_grid(
        lambda g: g["footer"][0] == "5 / 8 rows (Filtered)", "the filtered count"
    )
    assert ids(grid) == ["1", "4", "6", "7", "8"]
    assert grid["footer"][1] == "Ready"
    page.clear_search()
    page.type_search("ZÜR")
    grid = page.wait_for_grid(lambda g: g["footer"][0] == "1 / 8 rows (Filtered)", "the Zürich row")
    assert grid["rows"] == [ORDERS[2]]
    page.clear_search()
    page.type_search("北京")
    grid = page.wait_for_grid(
        lambda g: g["footer"][0] == "1 / 8 rows (Filtered)" and ids(g) == ["6"], "the Beijing row"
    )
    page.type_search("x")
    grid = page.wait_for_grid(
        lambda g: g["footer"][0] == "0 / 8 rows (Filtered)", "no matching rows"
    )
    assert grid["rows"] == [["No matching records found"]]
    page.clear_search()
    grid = page.wait_for_grid(lambda g: g["footer"][0] == "8 rows", "every row again")
    assert grid["rows"] == ORDERS

    # Sorting a numeric column orders by value, whole rows moving together.
    # The arrow shows at the click; the rows follow once the engine has sorted them.
    ascending = ["-3", "0.5", "2.5", "9", "10", "75", "100", "1000"]
    page.header_cell("amount").click()
    grid = page.wait_for_grid(
        lambda g: g["indicators"][3] == "▲" and [row[3] for row in g["rows"]] == ascending,
        "the ascending sort",
    )
    assert ids(grid) == ["5", "8", "4", "2", "3", "7", "1", "6"]
    assert sorted(grid["rows"]) == sorted(ORDERS)
    assert grid["indicators"] == ["", "", "", "▲"]
    page.header_cell("amount").click()
    grid = page.wait_for_grid(
        lambda g: g["indicators"][3] == "▼" and [row[3] for row in g["rows"]] == ascending[::-1],
        "the descending sort",
    )
    assert ids(grid) == ["6", "1", "7", "3", "2", "4", "8", "5"]
    # The sort applies to what the search leaves.
    page.type_search("an")
    grid = page.wait_for_grid(
        lambda g: g["footer"][0] == "5 / 8 rows (Filtered)", "the sorted, filtered rows"
    )
    assert ids(grid) == ["6", "1", "7", "4", "8"]
    page.clear_search()
    page.wait_for_grid(lambda g: g["footer"][0] == "8 rows", "every row again")

    # An unreadable file: the table gives way to the empty state under the failure banner.
    queue.answer(f"path {FIXTURES / 'binary.csv'}")
    page.grid_button("Open File").click()
    grid = page.wait_for_grid(
        lambda g: g["banner"] and g["banner"].startswith("⚠️ Call Error: "), "the failure banner"
    )
    assert "binary.csv" in grid["banner"]
    assert grid["columns"] is None
    assert grid["empty_state"] == ["📁", "No Data Loaded", "Open a file to start analysis"]
    assert grid["footer"] == ["0 rows", "Error"]
    assert grid["buttons"] == ["Open File"]

    # A library script loads its own table; the run buttons are busy until it is shown.
    page.run_script("Load Sample Data")
    grid = page.wait_for_grid(lambda g: g["rows"] == SAMPLE_ROWS, "the sample table")
    assert grid["columns"] == SAMPLE_COLUMNS
    assert grid["footer"] == ["3 rows", "Ready"]
    assert grid["banner"] is None
    # The sort column of the earlier table does not exist here: preview order, no indicator.
    assert grid["indicators"] == ["", ""]
    scripts = page.wait_until_no_script_runs()
    assert [s["run"] for s in scripts] == ["▶ Run", "▶ Run"]

    # Export to xlsx: the save dialog proposes a name after the last file read, and the workbook
    # holds the table as shown.
    exported = tmp_path / "sample.xlsx"
    queue.answer(f"path {exported}")
    page.grid_button("Export").click()
    requests = queue.wait_for_requests(3)
    assert requests[2] == "save Excel: xlsx;CSV: csv; orders_result.xlsx"
    page.wait_for_grid(
        lambda g: g["notice"] == "✓ Saved 3 rows to sample.xlsx", "the export's notice"
    )
    assert exported.exists()
    sheet = openpyxl.load_workbook(exported).active
    assert [[cell for cell in row] for row in sheet.iter_rows(values_only=True)] == [
        ["A", "B"],
        [1, 4],
        [2, 5],
        [3, 6],
    ]

    # Another script changes the table; opening the exported file brings back the same cells.
    page.run_script("Calculate Mean")
    page.wait_for_grid(lambda g: g["rows"] not in (None, SAMPLE_ROWS), "the means")
    page.wait_until_no_script_runs()
    queue.answer(f"path {exported}")
    page.grid_button("Open File").click()
    grid = page.wait_for_grid(
        lambda g: g["rows"] == SAMPLE_ROWS and g["banner"] is None, "the workbook's table"
    )
    assert grid["columns"] == SAMPLE_COLUMNS
    assert grid["footer"] == ["3 rows", "Ready"]
    assert queue.requests()[3:] == ["open Data: csv xls xlsx;"]


def test_cancelled_open_changes_nothing_and_delete_asks_first(queue, app_with_queue):
    page = Page(app_with_queue)
    queue.answer(f"path {FIXTURES / 'people.csv'}")
    page.grid_button("Open File").click()
    before = page.wait_for_grid(lambda g: g["footer"] == ["3 rows", "Ready"], "the people table")

    queue.answer("cancel")
    page.grid_button("Open File").click()
    queue.wait_until_taken()
    # No answers Load Sample Data's box, Yes the one for Calculate Mean. Answers go out in order,
    # so once Calculate Mean has gone the No has been dealt with too.
    queue.answer("no", "yes")
    page.delete_script("Load Sample Data")
    page.delete_script("Calculate Mean")
    page.wait(lambda p: p.script_names() == ["Load Sample Data"], "Calculate Mean to be deleted")
    assert queue.requests() == [
        "open Data: csv xls xlsx;",
        "open Data: csv xls xlsx;",
        "question Confirm Delete | Are you sure you want to delete this script?",
        "question Confirm Delete | Are you sure you want to delete this script?",
    ]
    assert page.grid() == before

    # Deleting the last entry leaves an empty list area.
    queue.answer("yes")
    page.delete_script("Load Sample Data")
    page.wait(lambda p: p.script_names() == [], "the list to be empty")
    assert (
        page.driver.execute_script(
            "return document.querySelector('div.flex-1.overflow-y-auto.p-2').childElementCount"
        )
        == 0
    )


def test_saved_chinese_language_shows_chinese_texts(tmp_path, queue):
    home = tmp_path / "home"
    write_settings(home, SETTINGS_ZH)
    app = VelloraApp(home, extra_env=queue.env())
    try:
        page = Page(app)
        # The start-up load switches the language after the first render.
        page.wait(lambda p: p.header_texts() == ["项目", "未命名分析", "未登录"], "the Chinese header")
        driver = app.driver
        # The header's buttons: undo, redo, the steps taken, settings.
        titles = [
            button.get_attribute("title")
            for button in driver.find_elements("css selector", "div.relative.h-10 button[title]")
        ]
        assert titles == ["撤销 (Ctrl+Z)", "重做 (Ctrl+Shift+Z)", "已执行的步骤", "设置"]
        grid = page.grid()
        assert grid["title"] == "📊原始数据"
        assert grid["search_placeholder"] == "搜索数据..."
        assert grid["buttons"] == ["打开文件"]
        assert grid["empty_state"] == ["📁", "暂无数据", "请打开或拖入文件开始智能分析"]
        assert grid["footer"] == ["0 行", "就绪"]
        library = page.library()
        heading = library.find_element("css selector", "div.p-4.font-bold").text
        assert heading.startswith("⚡") and heading.endswith("自动化指令")
        assert (
            library.find_element("css selector", "input").get_attribute("placeholder")
            == "搜索自动化指令..."
        )
        assert [s["run"] for s in page.scripts()] == ["▶ 执行", "▶ 执行"]

        # The open dialog's filter label and the counts follow the language; data stays as it is.
        queue.answer(f"path {FIXTURES / 'people.csv'}")
        page.grid_button("打开文件").click()
        grid = page.wait_for_grid(lambda g: g["footer"] == ["3 行", "就绪"], "the people table")
        assert grid["columns"] == ["id", "name", "city", "visits", "score", "joined"]
        assert grid["buttons"] == ["打开文件", "导出结果"]
        page.type_search("上海")
        page.wait_for_grid(lambda g: g["footer"] == ["1 / 3 行 (已过滤)", "就绪"], "the filtered count")
        page.type_search("x")
        grid = page.wait_for_grid(lambda g: g["footer"][0] == "0 / 3 行 (已过滤)", "no matching rows")
        assert grid["rows"] == [["未找到匹配记录"]]

        # The delete question is asked in Chinese.
        queue.answer("no")
        page.delete_script(page.script_names()[0])
        queue.wait_for_requests(2)
        assert queue.requests() == ["open 原始数据: csv xls xlsx;", "question 确认删除 | 您确定要删除此指令吗？"]
    finally:
        app.close()


def test_chat_border_drag_stops_at_its_limits(vellora):
    page = Page(vellora)
    chat = page.chat_pane()
    assert chat.get_attribute("style") == "width: 350px; flex-shrink: 0;"
    handle = page.border_handles()[1]
    start_x, y = page.press_on(handle)
    page.wait(
        lambda p: p.outer_class().endswith(" select-none cursor-col-resize"), "the drag to start"
    )

    # Far to the left (to the screen's edge, over 1000 pixels away): the pane stops at 600.
    for x in range(start_x - 100, -1, -100):
        run("xdotool", "mousemove", str(x), str(y))
    run("xdotool", "mousemove", "0", str(y))
    page.wait(
        lambda p: p.chat_pane().get_attribute("style") == "width: 600px; flex-shrink: 0;",
        "the 600 px limit",
    )
    assert page.rect(page.chat_pane())["width"] == 600
    # Back past the start and on to the right: the drag resumes where the pointer is, down to 250.
    run("xdotool", "mousemove", str(start_x - 40), str(y))
    page.wait(
        lambda p: p.chat_pane().get_attribute("style") == "width: 390px; flex-shrink: 0;",
        "the pane to follow",
    )
    run("xdotool", "mousemove", str(start_x + 300), str(y))
    page.wait(
        lambda p: p.chat_pane().get_attribute("style") == "width: 250px; flex-shrink: 0;",
        "the 250 px limit",
    )
    run("xdotool", "mouseup", "1")
    page.wait(lambda p: "select-none" not in p.outer_class(), "the drag to end")
    assert page.rect(page.chat_pane())["width"] == 250

    # After the button is up, moving the pointer changes nothing: once the page sees the pointer
    # over the other handle, every move on the way has reached it.
    first_handle = page.border_handles()[0]
    run("xdotool", "mousemove", *map(str, page.screen_point(first_handle)))
    page.wait(lambda p: p.hovered(first_handle), "the pointer to reach the first handle")
    assert page.chat_pane().get_attribute("style") == "width: 250px; flex-shrink: 0;"
    # The window keeps its size and the panes still fill it: the grid pane took up the difference.
    assert vellora.window_geometry()[2:] == (1200, 800)
    grid, _, scripts, _, chat = [page.rect(pane) for pane in page.panes()]
    assert (grid["left"], scripts["width"], chat["right"]) == (0, 200, 1200)
    assert grid["width"] > 700


def test_header_drag_moves_the_window_and_its_controls_do_not(vellora):
    page = Page(vellora)
    x0, y0, _, _ = vellora.window_geometry()

    # Pressing a badge and moving leaves the window where it is.
    badge = page.header().find_element("css selector", "span.uppercase")
    bx, by = page.press_on(badge)
    run("xdotool", "mousemove", str(bx - 80), str(by + 50))
    run("xdotool", "mouseup", "1")
    page.wait(lambda p: not p.hovered(badge), "the pointer to leave the badge")
    assert vellora.window_geometry()[:2] == (x0, y0)

    # Pressing the empty part of the header and moving takes the window along.
    hx, hy = page.press_on(page.header(), fx=0.2)
    moved = None
    for step in range(1, 41):
        run("xdotool", "mousemove", str(hx - 3 * step), str(hy + 2 * step))
        position = vellora.window_geometry()[:2]
        if position != (x0, y0):
            moved = position
    run("xdotool", "mousemove", str(hx - 120), str(hy + 80))
    run("xdotool", "mouseup", "1")
    assert moved is not None, "the window did not move"
    final = wait_for(
        lambda: (lambda p: p if p == (x0 - 120, y0 + 80) else None)(vellora.window_geometry()[:2]),
        timeout=10,
        what="the window to follow the pointer",
    )
    assert final == (x0 - 120, y0 + 80)
    assert vellora.window_geometry()[2:] == (1200, 800)


def test_every_column_of_a_wide_table_can_be_scrolled_to(tmp_path, queue, app_with_queue):
    page = Page(app_with_queue)
    columns = [f"a rather long column name {n}" for n in range(12)]
    rows = [[f"value {r}:{c} with some width" for c in range(12)] for r in range(3)]
    wide = write_csv(tmp_path / "wide.csv", columns, rows)
    queue.answer(f"path {wide}")
    page.grid_button("Open File").click()
    page.wait_for_grid(lambda g: g["rows"] == rows, "the wide table")

    # The grid's body scrolls sideways and the last column comes fully into view.
    reached = page.driver.execute_script(
        """
        const body = document.querySelector('div.flex-1.overflow-auto.bg-slate-50');
        const last = document.querySelector('thead th:last-child');
        body.scrollLeft = body.scrollWidth;
        const pane = body.getBoundingClientRect();
        const cell = last.getBoundingClientRect();
        return {scrolls: body.scrollWidth > body.clientWidth,
                inside: cell.left >= pane.left - 1 && cell.right <= pane.right + 1};
    """
    )
    assert reached == {"scrolls": True, "inside": True}
