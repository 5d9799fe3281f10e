#pragma once

#include "framework/node.h"
#include "framework/page_transport.h"
#include "framework/patch_writer.h"
#include "framework/reconciler.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellora::framework {

class Component;

// Runs one component tree against one page: renders, keeps the page in step through the
// transport, delivers the page's events to handlers and re-renders what became dirty. A flush
// renders dirty components parents first, at most once each, and sends one batch; events are
// answered by a batch of their own that acknowledges them. Main thread only.
class UiRuntime {
public:
    explicit UiRuntime(PageTransport& transport);
    ~UiRuntime();
    UiRuntime(const UiRuntime&) = delete;
    UiRuntime& operator=(const UiRuntime&) = delete;

    // Renders `root` as the page's content. The page receives the whole tree once it says it is
    // ready (and again whenever it reloads).
    void mount(Node root);

    // One message from the page: "ready", or an event for the handlers of the listed nodes.
    void receive(std::string_view message);

    // Renders every dirty component now and sends the changes.
    void flush();

    // Makes `service` reachable from components through Component::service<Service>().
    template <class Service>
    void provide(Service& service)
    {
        services_[&service_tag<Service>] = &service;
    }
    template <class Service>
    Service& service() const
    {
        const auto found = services_.find(&service_tag<Service>);
        if (found == services_.end())
            throw std::logic_error("service not provided to the UI runtime");
        return *static_cast<Service*>(found->second);
    }

    const MountedNode& root() { return reconciler_.root(); }
    bool page_ready() const { return page_ready_; }
    // The size in bytes of the last batch sent to the page (for benchmarks and tools).
    std::size_t last_batch_size() const { return last_batch_size_; }

private:
    friend class Component;
    friend class Reconciler;

    template <class Service>
    static inline const char service_tag = 0;

    void mark_dirty(Component& component);
    void forget(Component& component);
    void schedule_flush();
    void render_dirty();
    void send_batch(bool reset);
    void dispatch_event(const nlohmann::json& parsed);

    PageTransport& transport_;
    PatchWriter writer_;
    Reconciler reconciler_;
    std::vector<Component*> dirty_;
    std::unordered_map<const void*, void*> services_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool page_ready_ = false;
    bool flush_posted_ = false;
    bool flushing_ = false;
    bool dispatching_ = false;
    bool needs_ack_ = false;
    std::vector<Component*> rendering_;
    std::uint64_t last_event_ = 0;
    // When the work behind the next batch began (ms since the epoch; 0: none under way).
    double work_began_ = 0;
    std::size_t last_batch_size_ = 0;
};

} // namespace vellora::framework
