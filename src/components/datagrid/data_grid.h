#pragma once

#include "components/datagrid/grid_table_rows.h"
#include "framework/component.h"
#include "framework/signal.h"
#include "framework/task.h"
#include "logic/records.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellora {

// The middle pane: the shared preview as a table that the search box narrows and a header click
// sorts, with the open-file and export flows behind the toolbar's buttons.
class DataGrid : public framework::Component {
public:
    framework::Node render() override;

private:
    // How the last export went, shown under the toolbar until it is dismissed.
    struct ExportNotice {
        enum class Kind { Running, Succeeded, Failed };
        Kind kind = Kind::Running;
        std::string text;
        std::uint64_t id = 0;
        bool operator==(const ExportNotice&) const = default;
    };

    framework::Node toolbar(const DataPreview& preview);
    framework::Node export_banner();
    framework::Node body(const DataPreview& preview, const std::vector<std::size_t>& visible);
    framework::Node table(const DataPreview& preview, const std::vector<std::size_t>& visible);
    framework::Node footer(const DataPreview& preview, std::size_t visible_count);

    void click_header(std::size_t column);
    void refresh_row_snapshot(const DataPreview& preview);

    // The open-file and export flows (data_grid_flows.cpp).
    framework::Task<void> open_file_flow();
    framework::Task<void> export_flow();
    framework::Task<void> dismiss_export_notice_later(std::uint64_t id);

    // Local state: kept for as long as the grid is mounted, across new previews.
    framework::Signal<std::string> search_text_;
    framework::Signal<std::optional<std::size_t>> sort_column_;
    framework::Signal<bool> sort_ascending_{true};
    framework::Signal<std::optional<ExportNotice>> export_notice_;
    std::uint64_t next_notice_id_ = 1;

    // The preview's rows, shared with the row components, and their lower-cased form for the
    // search; rebuilt when the preview changes.
    std::uint64_t snapshot_version_ = 0;
    bool have_snapshot_ = false;
    std::shared_ptr<const GridRows> rows_;
    std::shared_ptr<const GridRows> lowered_rows_;
};

} // namespace vellora
