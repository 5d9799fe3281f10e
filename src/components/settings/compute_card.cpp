/*
 * Draws the card that chooses where large tables are computed and reports whether the cluster
 * answers. The saved address is the main state: empty means this computer, anything else a named
 * cluster. The handlers compare a choice with the shared settings, update them and then spawn
 * save_task, which writes whatever they hold. A check runs apart from that: check raises a flag,
 * check_task waits for the answer and stores it, and status_line turns flag and answer into one
 * line of text.
 */
#include "components/settings/compute_card.h"

#include "app_state/shared_state.h"
#include "app_state/translation.h"
#include "components/settings/dialog_field.h"
#include "storage/settings_store.h"
#include "text/placeholders.h"
#include "text/white_space.h"

#include <functional>

#include <utility>

namespace vellora {

using framework::el;
using framework::Event;
using framework::Node;

namespace {

constexpr char kCardClass[] =
    "p-4 bg-slate-50 dark:bg-slate-900/30 rounded-xl border border-slate-100 dark:border-slate-700/50";
constexpr char kHeadingClass[] = "block text-sm font-medium text-slate-700 dark:text-slate-300 mb-2";

// The field style removes the browser's own arrow, so one is drawn over the box. It takes no
// pointer events, so a click on it still reaches the select beneath. The label is found by id,
// which works only if heading was given the same id.
Node select_box(const std::string& id, std::vector<Node> options, std::function<void(const Event&)> changed)
{
    return el("div")
        .cls("relative group")
        .children(
            el("select")
                .cls(kDialogFieldClass)
                .attr("data-testid", id)
                .attr("aria-labelledby", id + "-heading")
                .on("change", std::move(changed))
                .children(std::move(options)),
            el("div")
                .cls("absolute inset-y-0 right-0 flex items-center px-4 pointer-events-none text-slate-500")
                .text("▼"));
}

Node option(std::string value, bool selected, std::string text)
{
    // Set as a property, since the HTML attribute gives only the initial choice and would not move
    // a select the user has already changed.
    return el("option").attr("value", std::move(value)).property("selected", selected).text(std::move(text));
}

// A vector made from a braced list copies its elements; pushing them lets both nodes be moved.
std::vector<Node> two(Node first, Node second)
{
    std::vector<Node> nodes;
    nodes.push_back(std::move(first));
    nodes.push_back(std::move(second));
    return nodes;
}

Node heading(const std::string& id, std::string text)
{
    return el("div").attr("id", id + "-heading").cls(kHeadingClass).text(std::move(text));
}

} // namespace

void ComputeCard::on_mounted()
{
    // A named cluster is asked at once; the one on this computer only when the user checks, as
    // asking it starts its processes.
    if (!shared_settings().peek().dask_cluster.empty())
        check();
}

Node ComputeCard::render()
{
    const AppSettings& settings = shared_settings().get();
    // The flag covers the time between choosing a cluster and writing its address: the saved
    // address is still empty, yet the second option must stay selected and the address field
    // visible.
    const bool on_named_cluster = !settings.dask_cluster.empty() || choosing_cluster_.get();
    const bool every_file = settings.open_on_cluster == OpenOnCluster::always;

    std::vector<Node> place;
    place.push_back(heading("compute-on", t("Compute large tables on:")));
    place.push_back(select_box("compute-on",
        two(option("local", !on_named_cluster, t("this computer")),
            option("cluster", on_named_cluster, t("a Dask cluster at"))),
        [this](const Event& event) { choose_place(event.value); }));
    if (on_named_cluster) {
        // A text field fires change when the entry is finished, not at each key, so half an
        // address is neither saved nor asked.
        place.push_back(
            el("input")
                .attr("type", "text")
                .attr("data-testid", "cluster-address")
                .attr("aria-label", t("Dask cluster address"))
                .attr("placeholder", "tcp://host:8786")
                .value(settings.dask_cluster)
                .cls(std::string(kDialogFieldClass) + " mt-2")
                .on("change", [this](const Event& event) { enter_address(event.value); }));
    }
    return el("div")
        .cls(kCardClass)
        .children(el("div").children(std::move(place)),
            el("div").cls("mt-4").children(heading("open-on-cluster", t("Open on the cluster:")),
                select_box("open-on-cluster",
                    two(option("larger", !every_file, t("files larger than a quarter of the memory")),
                        option("always", every_file, t("every file"))),
                    [this](const Event& event) { choose_files(event.value); })),
            status_line());
}

Node ComputeCard::status_line()
{
    std::string text;
    const char* tone = "text-slate-500 dark:text-slate-400";
    if (checking_.get()) {
        text = t("Asking the cluster...");
    } else if (const auto& status = status_.get()) {
        if (status->answers) {
            text = filled(t("The cluster at {address} answers: {workers} workers."),
                {{"address", status->address}, {"workers", std::to_string(status->workers)}});
            tone = "text-green-600 dark:text-green-400";
        } else {
            text = status->error;
            tone = "text-red-600 dark:text-red-400";
        }
    }
    return el("div")
        .cls("mt-3 flex items-center justify-between gap-3")
        .children(
            el("p")
                .attr("role", "status")
                .attr("data-testid", "cluster-status")
                .cls(std::string("text-xs ") + tone)
                .text(text),
            el("button")
                .cls("px-3 py-1.5 text-xs font-medium rounded-lg border border-slate-200 dark:border-slate-600 text-slate-600 dark:text-slate-300 hover:bg-slate-100 dark:hover:bg-slate-700 disabled:opacity-50")
                .attr("data-testid", "check-cluster")
                .disabled(checking_.get())
                .on("click", [this](const Event&) { check(); })
                .text(t("Check the cluster")));
}

// Choosing a cluster saves nothing yet, as there is no address to save; enter_address does that.
// Going back to this computer clears a saved address, and saves only if there was one.
void ComputeCard::choose_place(const std::string& choice)
{
    const bool cluster = choice == "cluster";
    choosing_cluster_.set(cluster);
    // The last answer was about the place chosen before, so it is dropped.
    status_.set(std::nullopt);
    if (!cluster && !shared_settings().peek().dask_cluster.empty()) {
        shared_settings().update([](AppSettings& settings) { settings.dask_cluster.clear(); });
        spawn(save_task());
    }
}

void ComputeCard::enter_address(const std::string& address)
{
    // Trimmed before comparing, so an address that differs from the saved one only by spaces
    // around it causes neither a save nor a check.
    const std::string trimmed(trim_white_space(address));
    if (trimmed == shared_settings().peek().dask_cluster)
        return;
    shared_settings().update([&trimmed](AppSettings& settings) { settings.dask_cluster = trimmed; });
    spawn(save_task());
    // An empty address stands for this computer, which is asked only when the user presses the
    // button.
    if (!trimmed.empty())
        check();
}

void ComputeCard::choose_files(const std::string& choice)
{
    // Any value other than "always" counts as the choice by size.
    const OpenOnCluster chosen = choice == "always" ? OpenOnCluster::always : OpenOnCluster::when_larger;
    if (chosen == shared_settings().peek().open_on_cluster)
        return;
    shared_settings().update([chosen](AppSettings& settings) { settings.open_on_cluster = chosen; });
    spawn(save_task());
}

// One question at a time. The flag is raised before the task is spawned, so a second press
// meanwhile returns at once, and check_task lowers it when the answer is in.
void ComputeCard::check()
{
    if (checking_.peek())
        return;
    checking_.set(true);
    spawn(check_task(shared_settings().peek().dask_cluster));
}

framework::Task<void> ComputeCard::check_task(std::string address)
{
    auto asking = cluster_status(std::move(address));
    ClusterStatus status = co_await std::move(asking);
    checking_.set(false);
    status_.set(std::move(status));
}

// Takes no values: it saves the shared settings as it finds them, so a caller must update them
// before spawning it.
framework::Task<void> ComputeCard::save_task()
{
    auto save = storage::save_settings(shared_settings().peek());
    co_await std::move(save);
}

} // namespace vellora
