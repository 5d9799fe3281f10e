// The grid's flows: open a file (or another sheet of the loaded workbook) into the shared preview,
// export the current data; both with progress and a Cancel once they take a moment.
#include "components/datagrid/data_grid.h"

#include "app_state/shared_state.h"
#include "app_state/translation.h"
#include "components/datagrid/path_text.h"
#include "components/history/data_steps.h"
#include "framework/callback_result.h"
#include "framework/sleep.h"
#include "platform/native_dialogs.h"
#include "python_engine/bridge.h"
#include "python_engine/table_steps.h"

#include <algorithm>
#include <chrono>

namespace vellora {

namespace {

using ChosenPath = std::optional<std::filesystem::path>;

// How long the export's outcome stays on screen.
constexpr auto kNoticeTime = std::chrono::seconds(8);
// Work quicker than this never shows its progress; longer work shows it, refreshed this often.
constexpr auto kProgressShownAfter = std::chrono::milliseconds(300);
constexpr auto kProgressRefresh = std::chrono::milliseconds(250);

} // namespace

framework::Task<void> DataGrid::open_file_flow()
{
    auto& dialogs = service<platform::NativeDialogs>();
    std::vector<platform::FileFilter> filters{{t("Data"), {"csv", "xls", "xlsx"}}};
    auto choice = framework::callback_result<ChosenPath>([&dialogs, &filters](std::function<void(ChosenPath)> done) {
        dialogs.choose_file_to_open(filters, std::move(done));
    });
    const ChosenPath chosen = co_await choice;
    if (!chosen)
        co_return;

    co_await load_flow(path_text(*chosen), std::nullopt);
}

framework::Task<void> DataGrid::load_flow(std::string path, std::optional<std::string> sheet)
{
    // The table on screen stays while the file loads, under the loading banner, until the file's
    // first rows are read (before the whole file); a cancel brings it back.
    const DataPreview before = shared_preview().peek();
    const std::string loading = t("Loading...");
    shared_preview().update([&loading](DataPreview& preview) { preview.error = loading; });
    auto work = std::make_shared<LongWork>();
    const std::uint64_t id = begin_work(RunningWork::Kind::load, work);
    std::optional<DataPreview> first_rows = co_await peek_file(path, sheet);
    if (first_rows && !first_rows->columns.empty() && !work->cancelled() && shared_preview().peek().error == loading) {
        first_rows->error = loading;
        first_rows->rows_follow = true;
        shared_preview().set(std::move(*first_rows));
    }
    OpenOutcome outcome = co_await open_table(path, std::move(sheet), work);
    end_work(id);
    switch (outcome.status) {
    case OpenOutcome::Status::loaded:
        show_table_state(std::move(outcome.state));
        break;
    case OpenOutcome::Status::cancelled:
        show_notice(Notice::Kind::Cancelled, t("Loading cancelled"), next_notice_id_++);
        break;
    case OpenOutcome::Status::failed:
        // The engine made the failed open current (no table), or could not be reached at all:
        // either way the error preview is what the engine holds.
        if (outcome.state.stamp.change == 0)
            shared_preview().set(std::move(outcome.state.preview));
        else
            show_table_state(std::move(outcome.state));
        break;
    }
    // Whatever the outcome, the file's first rows or the loading banner never outlast the load:
    // the table the engine holds is shown as it was.
    const DataPreview& shown = shared_preview().peek();
    if (shown.rows_follow || shown.error == loading)
        shared_preview().set(before);
}

framework::Task<void> DataGrid::export_flow()
{
    auto& dialogs = service<platform::NativeDialogs>();
    const std::string proposed = co_await fetch_suggested_filename();
    std::vector<platform::FileFilter> filters{{"Excel", {"xlsx"}}, {"CSV", {"csv"}}};
    auto choice =
        framework::callback_result<ChosenPath>([&dialogs, &filters, &proposed](std::function<void(ChosenPath)> done) {
            dialogs.choose_save_destination(filters, proposed, std::move(done));
        });
    const ChosenPath chosen = co_await choice;
    if (!chosen)
        co_return;

    // Large exports take a while: say that one is under way.
    const std::uint64_t id = next_notice_id_++;
    notice_.set(Notice{Notice::Kind::Running, std::string(), id});
    auto work = std::make_shared<LongWork>();
    const std::uint64_t work_id = begin_work(RunningWork::Kind::save, work);
    ExportOutcome outcome = co_await save_data_file(path_text(*chosen), work);
    end_work(work_id);
    if (!notice_.peek() || notice_.peek()->id != id)
        co_return;
    switch (outcome.status) {
    case ExportOutcome::Status::saved:
        show_notice(Notice::Kind::Succeeded, std::move(outcome.text), id);
        break;
    case ExportOutcome::Status::cancelled:
        show_notice(Notice::Kind::Cancelled, t("Export cancelled"), id);
        break;
    case ExportOutcome::Status::refused:
    case ExportOutcome::Status::failed:
        show_notice(Notice::Kind::Failed, std::move(outcome.text), id);
        break;
    }
}

void DataGrid::show_notice(Notice::Kind kind, std::string text, std::uint64_t id)
{
    notice_.set(Notice{kind, std::move(text), id});
    spawn(dismiss_notice_later(id));
}

std::uint64_t DataGrid::begin_work(RunningWork::Kind kind, std::shared_ptr<LongWork> work, std::string label)
{
    const std::uint64_t id = next_work_id_++;
    works_.update([&](std::vector<RunningWork>& works) {
        RunningWork running;
        running.id = id;
        running.kind = kind;
        running.work = std::move(work);
        running.label = std::move(label);
        works.push_back(std::move(running));
    });
    spawn(watch_work(id));
    return id;
}

void DataGrid::end_work(std::uint64_t id)
{
    const auto& works = works_.peek();
    if (std::none_of(works.begin(), works.end(), [id](const RunningWork& running) { return running.id == id; }))
        return;
    works_.update([id](std::vector<RunningWork>& works) {
        std::erase_if(works, [id](const RunningWork& running) { return running.id == id; });
    });
}

void DataGrid::cancel_work(std::uint64_t id)
{
    works_.update([id](std::vector<RunningWork>& works) {
        for (auto& running : works) {
            if (running.id == id) {
                running.work->cancel();
                running.cancelling = true;
            }
        }
    });
}

framework::Task<void> DataGrid::watch_work(std::uint64_t id)
{
    co_await framework::sleep_for(kProgressShownAfter);
    for (;;) {
        const auto& works = works_.peek();
        const auto found =
            std::find_if(works.begin(), works.end(), [id](const RunningWork& running) { return running.id == id; });
        if (found == works.end())
            co_return;
        const LongWork::Progress now = found->work->progress();
        if (!found->shown || found->progress != now) {
            works_.update([id, now](std::vector<RunningWork>& works) {
                for (auto& running : works) {
                    if (running.id == id) {
                        running.shown = true;
                        running.progress = now;
                    }
                }
            });
        }
        co_await framework::sleep_for(kProgressRefresh);
    }
}

framework::Task<void> DataGrid::dismiss_notice_later(std::uint64_t id)
{
    co_await framework::sleep_for(kNoticeTime);
    if (notice_.peek() && notice_.peek()->id == id)
        notice_.set(std::nullopt);
}

} // namespace vellora
