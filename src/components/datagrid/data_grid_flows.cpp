// The grid's two flows: open a file into the shared preview, export the current data.
#include "components/datagrid/data_grid.h"

#include "app_state/shared_state.h"
#include "app_state/translation.h"
#include "components/datagrid/path_text.h"
#include "components/history/data_steps.h"
#include "framework/callback_result.h"
#include "framework/sleep.h"
#include "platform/native_dialogs.h"
#include "python_engine/bridge.h"

#include <chrono>

namespace vellora {

namespace {

using ChosenPath = std::optional<std::filesystem::path>;

// How long the export's outcome stays on screen.
constexpr auto kExportNoticeTime = std::chrono::seconds(8);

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

    const std::string path = path_text(*chosen);
    // The table on screen stays while the file loads, under the loading banner.
    shared_preview().update([](DataPreview& preview) { preview.error = t("Loading..."); });
    DataPreview loaded = co_await load_data_file(path);
    const bool changed = !loaded.error;
    shared_preview().set(std::move(loaded));
    if (changed)
        co_await note_data_change();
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
    export_notice_.set(ExportNotice{ExportNotice::Kind::Running, std::string(), id});
    ExportOutcome outcome = co_await save_data_file(path_text(*chosen));
    const auto kind = outcome.saved() ? ExportNotice::Kind::Succeeded : ExportNotice::Kind::Failed;
    if (export_notice_.peek() && export_notice_.peek()->id == id) {
        export_notice_.set(ExportNotice{kind, std::move(outcome.text), id});
        spawn(dismiss_export_notice_later(id));
    }
}

framework::Task<void> DataGrid::dismiss_export_notice_later(std::uint64_t id)
{
    co_await framework::sleep_for(kExportNoticeTime);
    if (export_notice_.peek() && export_notice_.peek()->id == id)
        export_notice_.set(std::nullopt);
}

} // namespace vellora
