/*
 * Carries changes between a component tree and its page. Signal writes and invalidate() put
 * components on the dirty list; a flush renders them and sends the resulting patches as one batch.
 * Flushes are posted to the main executor, or run directly at the end of mount() and of an event.
 * Messages from the page enter through receive(), which answers "ready" with the whole tree and
 * passes "ev" to the handlers. The flags flushing_, dispatching_ and flush_posted_ keep these
 * paths from starting a flush that another one already covers.
 */
#include "framework/ui_runtime.h"

#include "framework/component.h"
#include "framework/executor.h"
#include "framework/log.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vellora::framework {

namespace {
// Renders that keep making themselves dirty again are cut off after this many passes.
constexpr int kMaxRenderPasses = 100;
} // namespace

Component::~Component() { tasks_.cancel_all(); }

void Component::on_signal_changed()
{
    if (runtime_)
        runtime_->mark_dirty(*this);
}

void Component::invalidate()
{
    if (runtime_)
        runtime_->mark_dirty(*this);
}

UiRuntime::UiRuntime(PageTransport& transport) : transport_(transport), reconciler_(*this, writer_)
{
    // The callback holds its own share of alive_, so the flag can still be read after the runtime
    // is gone.
    transport_.set_receiver([this, alive = alive_](std::string_view message) {
        if (*alive)
            receive(message);
    });
}

UiRuntime::~UiRuntime()
{
    *alive_ = false;
    transport_.set_receiver(nullptr);
    // dirty_ and rendering_ are declared after reconciler_ and so are destroyed before it;
    // unmounting here happens while both still exist.
    reconciler_.unmount_all();
}

void UiRuntime::mount(Node root)
{
    // While the flag is up, components dirtied by the mount post no flush of their own. It must be
    // down again before flush(), which otherwise returns at once.
    flushing_ = true;
    reconciler_.mount_root(std::move(root));
    flushing_ = false;
    flush();
}

void UiRuntime::mark_dirty(Component& component)
{
    // The flag keeps a component from being queued twice, and one that is not mounted has nothing
    // to render.
    if (component.dirty_ || !component.mounted_)
        return;
    component.dirty_ = true;
    dirty_.push_back(&component);
    schedule_flush();
}

void UiRuntime::forget(Component& component)
{
    component.dirty_ = false;
    component.mounted_ = nullptr;
    // Entries are nulled rather than erased because render_dirty() may be walking rendering_ by
    // index at this moment; its loops skip nulls.
    std::replace(dirty_.begin(), dirty_.end(), &component, static_cast<Component*>(nullptr));
    std::replace(rendering_.begin(), rendering_.end(), &component, static_cast<Component*>(nullptr));
}

void UiRuntime::schedule_flush()
{
    // No post is needed in these cases: a running flush looks at dirty_ again, dispatch_event()
    // ends with a flush, and a posted one is already on its way.
    if (flushing_ || dispatching_ || flush_posted_)
        return;
    flush_posted_ = true;
    main_executor().post([this, alive = alive_] {
        // The flag is checked before any member is touched, since the runtime may have been
        // destroyed after the post.
        if (!*alive)
            return;
        flush_posted_ = false;
        flush();
    });
}

void UiRuntime::render_dirty()
{
    for (int pass = 0; !dirty_.empty(); ++pass) {
        // A component that dirties itself on every render gets passes 0 to 99; at 100 the rest of
        // the list is dropped.
        if (pass == kMaxRenderPasses) {
            ui_log().error("components kept invalidating themselves; rendering stopped after {} passes", pass);
            // With the flag left up, mark_dirty() would ignore these components from now on.
            for (Component* component : dirty_) {
                if (component)
                    component->dirty_ = false;
            }
            dirty_.clear();
            return;
        }
        // The list is moved out so that components dirtied during this pass collect in an empty
        // dirty_ and wait for the next pass.
        rendering_ = std::exchange(dirty_, {});
        // Parents first: a parent's render may re-render (or remove) a dirty child on the way.
        std::stable_sort(rendering_.begin(), rendering_.end(), [](const Component* a, const Component* b) {
            // Forgotten entries count as depth -1 and sort to the front, which keeps the
            // comparison from reading through a null pointer.
            return (a ? a->depth_ : -1) < (b ? b->depth_ : -1);
        });
        for (std::size_t i = 0; i < rendering_.size(); ++i) {
            Component* component = rendering_[i];
            if (component && component->dirty_ && component->mounted_)
                reconciler_.render_component(*component->mounted_);
        }
        rendering_.clear();
    }
}

void UiRuntime::flush()
{
    if (flushing_)
        return;
    flushing_ = true;
    // A flush caused by a page message keeps the start time set in receive(); any other starts its
    // clock here.
    if (!(work_began_ > 0))
        work_began_ = PatchWriter::epoch_milliseconds();
    // on_mounted() may dirty components again, so rendering repeats until nothing is left, and the
    // results still go out in one batch.
    for (int pass = 0; pass < kMaxRenderPasses; ++pass) {
        render_dirty();
        const auto mounted = reconciler_.take_newly_mounted();
        for (Component* component : mounted)
            component->on_mounted();
        if (dirty_.empty())
            break;
    }

    // A controlled field whose value the handlers did not take must show the rendered value again.
    if (auto& field = reconciler_.page_field) {
        if (const MountedNode* node = reconciler_.interactive(field->dom_id)) {
            if (const Property* property = node->property("value")) {
                const auto* rendered = std::get_if<std::string>(&property->value);
                // If the page reports "abc" but the tree still renders "ab", "ab" is written back
                // to the field.
                if (rendered && *rendered != field->value)
                    writer_.set_property(field->dom_id, "value", *rendered);
            }
        }
        field.reset();
    }

    // Until the page is ready its patches are thrown away, because "ready" is answered with the
    // whole tree. After that, an event gets a batch even when it changed nothing, as its
    // acknowledgement.
    if (!page_ready_) {
        writer_.clear();
    } else if (writer_.operation_count() > 0 || needs_ack_) {
        send_batch(false);
    }
    needs_ack_ = false;
    work_began_ = 0;
    // The page is at work on the batch by now; what it no longer shows can go.
    reconciler_.release_removed();
    flushing_ = false;
}

void UiRuntime::send_batch(bool reset)
{
    std::string message =
        writer_.finish(last_event_, reset, work_began_ > 0 ? work_began_ : PatchWriter::epoch_milliseconds());
    last_batch_size_ = message.size();
    transport_.send_to_page(std::move(message));
}

void UiRuntime::receive(std::string_view message)
{
    work_began_ = PatchWriter::epoch_milliseconds();
    // Zeroes the start time on every way out, so an ignored message does not lend its time to a
    // later, unrelated flush.
    struct WorkEnds {
        double& began;
        ~WorkEnds() { began = 0; }
    } work_ends{work_began_};
    // The last argument turns exceptions off: bad JSON comes back as a discarded value.
    const auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        ui_log().debug("ignored a page message that is not a JSON object");
        return;
    }
    const auto kind = parsed.find("k");
    if (kind == parsed.end() || !kind->is_string()) {
        ui_log().debug("ignored a page message without a kind");
        return;
    }
    const auto& name = kind->get_ref<const std::string&>();
    if (name == "ready") {
        // A fresh page (first load or reload) gets the whole tree.
        page_ready_ = true;
        writer_.clear();
        reconciler_.write_whole_tree();
        send_batch(true);
    } else if (name == "ev") {
        dispatch_event(parsed);
    } else {
        ui_log().debug("ignored a page message of unknown kind '{}'", name);
    }
}

void UiRuntime::dispatch_event(const nlohmann::json& parsed)
{
    const auto seq = parsed.find("seq");
    const auto type = parsed.find("type");
    const auto ids = parsed.find("ids");
    // A fault in one of these three fields drops the whole event, while the optional fields below
    // fall back to zero or keep their defaults.
    if (seq == parsed.end() || !seq->is_number_unsigned() || type == parsed.end() || !type->is_string() ||
        ids == parsed.end() || !ids->is_array()) {
        ui_log().debug("ignored a malformed page event");
        return;
    }

    Event event;
    event.type = type->get<std::string>();
    const auto number = [&](const char* field) {
        const auto found = parsed.find(field);
        return found != parsed.end() && found->is_number() ? found->get<double>() : 0.0;
    };
    event.client_x = number("x");
    event.screen_x = number("sx");
    event.button = static_cast<int>(number("b"));
    event.scroll_top = number("st");
    event.client_height = number("ch");
    event.height = number("h");
    event.width = number("w");
    event.next_sibling_offset = number("ns");
    if (const auto key = parsed.find("key"); key != parsed.end() && key->is_string())
        event.key = key->get<std::string>();
    // The modifiers arrive as one bit mask: 5 is 1 + 4, so ctrl and alt are set and shift is not.
    const auto modifiers = static_cast<int>(number("m"));
    event.ctrl = (modifiers & 1) != 0;
    event.shift = (modifiers & 2) != 0;
    event.alt = (modifiers & 4) != 0;
    event.in_text_field = (modifiers & 8) != 0;
    if (const auto value = parsed.find("v"); value != parsed.end() && value->is_string())
        event.value = value->get<std::string>();
    if (const auto checked = parsed.find("c"); checked != parsed.end() && checked->is_boolean())
        event.checked = checked->get<bool>();

    // Taking the maximum keeps the acknowledged number from going back: after 7, an event numbered
    // 5 leaves it at 7.
    last_event_ = std::max(last_event_, seq->get<std::uint64_t>());
    // Holds back posted flushes while handlers run, so whatever they dirty is rendered together by
    // the flush at the end.
    dispatching_ = true;
    for (const auto& id : *ids) {
        if (!id.is_number_unsigned())
            continue;
        // Nodes the page still showed but a render already removed are skipped.
        const MountedNode* node = reconciler_.interactive(id.get<std::uint32_t>());
        if (!node)
            continue;
        const Listener* listener = node->listener(event.type);
        if (!listener || !listener->handler || !(listener->flags & kCallsHandler))
            continue;
        // The copy keeps the callable alive for the whole call, even if the listener is replaced
        // or removed meanwhile.
        const EventHandler handler = listener->handler;
        try {
            handler(event);
        } catch (const std::exception& error) {
            ui_log().error("a {} handler failed: {}", event.type, error.what());
        }
    }
    dispatching_ = false;

    if (const auto target = parsed.find("tid");
        target != parsed.end() && target->is_number_unsigned() && (event.type == "input" || event.type == "change")) {
        // Set before flush(), which compares this value with the rendered one and then clears it.
        reconciler_.page_field = PageFieldValue{target->get<std::uint32_t>(), event.value};
    }
    needs_ack_ = true;
    flush();
}

} // namespace vellora::framework
