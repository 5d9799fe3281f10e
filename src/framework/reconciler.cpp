/*
 * Compares freshly rendered nodes with the mounted tree, updates that tree in place and writes the
 * matching DOM operations in the order the page must apply them. render_component runs a
 * component's render and hands the result to mount the first time and to patch afterwards; patch
 * then updates the node, descends into its children or replaces it. mount builds only the
 * in-memory side, so its caller writes the creation once the subtree is complete. Mounting and
 * unmounting also maintain the index of interactive elements and the list of components awaiting
 * their mounted hook. Removed subtrees are kept in removed_ until release_removed frees them.
 */
#include "framework/reconciler.h"

#include "framework/component.h"
#include "framework/log.h"
#include "framework/ui_runtime.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace vellora::framework {

namespace {

// Searches depth first for the first DOM node that this node puts on the page. The result serves
// as an insertion anchor; 0 means there is none, which cannot clash with a mounted node because
// ids are handed out from 1.
std::uint32_t first_dom(const MountedNode& node)
{
    switch (node.kind) {
    case Node::Kind::Element:
    case Node::Kind::Text:
        return node.dom_id;
    case Node::Kind::Empty:
        return 0;
    case Node::Kind::Component:
    case Node::Kind::Fragment:
        for (const auto& child : node.children) {
            if (const auto id = first_dom(*child))
                return id;
        }
        return 0;
    }
    return 0;
}

// Tells whether the mounted node can be updated in place. A div cannot become a span, nor one
// component type another, while text, fragments and empty nodes match by kind alone. Keys are not
// looked at here; patch_children compares them separately.
bool compatible(const MountedNode& mounted, const Node& node)
{
    if (mounted.kind != node.kind())
        return false;
    if (node.kind() == Node::Kind::Element)
        return mounted.label == node.label();
    if (node.kind() == Node::Kind::Component)
        return mounted.component_type == node.component_spec()->type;
    return true;
}

bool same_key(const MountedNode& mounted, const Node& node)
{
    return mounted.has_key == node.has_key() && (!mounted.has_key || mounted.key == node.key());
}

// Mounting, patching and unmounting share this test, so an element enters and leaves interactive_
// by the same rule.
bool is_interactive(const ElementData& data) { return !data.listeners.empty() || !data.properties.empty(); }

// Positions (indices into `values`) of one longest strictly increasing subsequence, ignoring
// negative entries: the children that can stay where they are.
std::vector<char> longest_increasing_run(const std::vector<long>& values)
{
    // The result holds one flag per entry rather than a list of positions. For {2, 0, 1, -1, 3}
    // the run is 0, 1, 3 and the flags are {0, 1, 1, 0, 1}.
    std::vector<char> keep(values.size(), 0);
    std::vector<std::size_t> tails; // index into values of the smallest tail per length
    // For each entry, the index of the one before it in its run, or -1 at the start; the final
    // walk follows these links.
    std::vector<long> previous(values.size(), -1);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] < 0)
            continue;
        // The values that tails points to are increasing, which permits a binary search. The entry
        // extends the longest run it can and becomes that length's new, smaller tail; with {2, 0},
        // the 0 takes the place of the 2.
        auto position = std::lower_bound(tails.begin(), tails.end(), values[i], [&](std::size_t index, long value) {
            return values[index] < value;
        });
        if (position != tails.begin())
            previous[i] = static_cast<long>(*(position - 1));
        if (position == tails.end())
            tails.push_back(i);
        else
            *position = i;
    }
    // With no entry to keep, tails.back() below would have nothing to read.
    if (tails.empty())
        return keep;
    for (long i = static_cast<long>(tails.back()); i >= 0; i = previous[static_cast<std::size_t>(i)])
        keep[static_cast<std::size_t>(i)] = 1;
    return keep;
}

} // namespace

// The host is modelled as an element so that the upward walks in dom_parent and anchor_after end
// there.
Reconciler::Reconciler(UiRuntime& runtime, PatchWriter& out) : runtime_(runtime), out_(out)
{
    root_.kind = Node::Kind::Element;
    root_.label = "#host";
    root_.element = std::make_unique<ElementData>();
}

void Reconciler::mount_root(Node node)
{
    // Removal is written before the new content. remove moves each node out of its slot, so the
    // clear below drops only null pointers.
    for (auto& child : root_.children)
        remove(child);
    root_.children.clear();
    // Mounting renders the components inside as well, so the creation written next covers the
    // finished tree.
    root_.children.push_back(mount(std::move(node), &root_, 0, 0));
    out_.create(0, 0, *root_.children.front());
}

// The mounted nodes keep their ids and components keep their state; only creations are written, so
// the page must start from an empty host.
void Reconciler::write_whole_tree()
{
    for (const auto& child : root_.children)
        out_.create(0, 0, *child);
}

// Unlike remove, this writes no DOM operations and frees the nodes at once.
void Reconciler::unmount_all()
{
    for (auto& child : root_.children)
        unmount(*child);
    root_.children.clear();
}

// removed_ owns these subtrees, so their component objects are destroyed here.
void Reconciler::release_removed() { removed_.clear(); }

// Returns null for an id that is not in the index, for instance when an event arrives for an
// element that has since been removed.
MountedNode* Reconciler::interactive(std::uint32_t dom_id) const
{
    const auto found = interactive_.find(dom_id);
    return found == interactive_.end() ? nullptr : found->second;
}

// A component is listed after its content has rendered, so the components inside it come before
// it. The exchange leaves an empty list for the next batch.
std::vector<Component*> Reconciler::take_newly_mounted() { return std::exchange(newly_mounted_, {}); }

// The stored address remains good when siblings are reordered, because only the owning pointers
// move, not the nodes.
void Reconciler::track_interactive(MountedNode& node)
{
    if (is_interactive(*node.element))
        interactive_[node.dom_id] = &node;
}

// Builds a subtree without writing operations. An element takes its id before its children take
// theirs. The depth counts enclosing components: it passes through elements and fragments
// unchanged and grows by one in render_component.
std::unique_ptr<MountedNode> Reconciler::mount(Node&& node, MountedNode* parent, std::uint32_t index, int depth)
{
    auto mounted = std::make_unique<MountedNode>();
    mounted->kind = node.kind();
    mounted->parent = parent;
    mounted->index_in_parent = index;
    switch (node.kind()) {
    case Node::Kind::Empty:
        break;
    case Node::Kind::Text:
        mounted->dom_id = next_dom_id_++;
        mounted->label = node.take_label();
        break;
    case Node::Kind::Element:
    // A fragment keeps its key and children like an element but gets no DOM id, since it has no
    // node on the page.
    case Node::Kind::Fragment: {
        if (node.kind() == Node::Kind::Element) {
            mounted->dom_id = next_dom_id_++;
            mounted->label = node.take_label();
        }
        auto data = node.take_element_data();
        mounted->key = std::move(data->key);
        mounted->has_key = data->has_key;
        // The children become mounted nodes of their own, so the element data kept for later
        // comparison holds none.
        auto children = std::move(data->children);
        data->children.clear();
        mounted->element = std::move(data);
        mounted->children.reserve(children.size());
        for (std::size_t i = 0; i < children.size(); ++i)
            mounted->children.push_back(
                mount(std::move(children[i]), mounted.get(), static_cast<std::uint32_t>(i), depth));
        if (node.kind() == Node::Kind::Element)
            track_interactive(*mounted);
        break;
    }
    case Node::Kind::Component: {
        auto spec = node.take_component_spec();
        mounted->component_type = spec->type;
        mounted->key = std::move(spec->key);
        mounted->has_key = spec->has_key;
        {
            // A constructor's reads belong to no one: it runs inside the parent's render.
            TrackingScope untracked_construction(nullptr);
            mounted->component = spec->create();
        }
        // These links must be set before the first render: render_component reads depth_ to place
        // the content one level deeper.
        Component& instance = *mounted->component;
        instance.runtime_ = &runtime_;
        instance.mounted_ = mounted.get();
        instance.depth_ = depth;
        render_component(*mounted);
        newly_mounted_.push_back(&instance);
        break;
    }
    }
    return mounted;
}

// Serves both the first render and later ones. Even empty content is mounted as a child, so a
// component without children has not been rendered yet, and afterwards its content is at index 0.
void Reconciler::render_component(MountedNode& mounted)
{
    Component& instance = *mounted.component;
    // Cleared before render runs, so that a mark set during the render is not wiped out.
    instance.dirty_ = false;
    // Subscriptions are rebuilt from what this render reads; a source it no longer reads will not
    // trigger it again.
    instance.unsubscribe_all();
    Node content;
    {
        // The scope ends before the content is mounted or patched, so work done for child
        // components is not counted as reads of this one.
        TrackingScope tracking(&instance);
        content = instance.render();
    }
    ++instance.render_count_;
    if (mounted.children.empty())
        mounted.children.push_back(mount(std::move(content), &mounted, 0, instance.depth_ + 1));
    else
        patch(mounted, 0, std::move(content), instance.depth_ + 1);
}

// Takes the parent and an index rather than the node, because a replacement has to change the
// pointer in the parent's slot.
void Reconciler::patch(MountedNode& parent, std::uint32_t index, Node&& node, int depth)
{
    MountedNode& mounted = *parent.children[index];
    if (!compatible(mounted, node)) {
        replace(parent, index, std::move(node), depth);
        return;
    }
    switch (node.kind()) {
    case Node::Kind::Empty:
        return;
    case Node::Kind::Text:
        if (!(mounted.label == node.label())) {
            // The operation is written first, since take_label moves the text out of the node.
            out_.set_text(mounted.dom_id, node.label().view());
            mounted.label = node.take_label();
        }
        return;
    case Node::Kind::Element:
        patch_element(mounted, std::move(node), depth);
        return;
    case Node::Kind::Fragment: {
        auto data = node.take_element_data();
        patch_children(mounted, std::move(data->children), depth);
        return;
    }
    case Node::Kind::Component: {
        auto spec = node.take_component_spec();
        // The living component receives its new inputs and reports whether they differ. If they do
        // not and it is not marked dirty, its whole subtree is skipped.
        const bool changed = spec->update(*mounted.component);
        if (changed || mounted.component->dirty_)
            render_component(mounted);
        return;
    }
    }
}

// Writes the differences in attributes, properties and listeners while the old data is still
// there, then swaps in the new data and goes on to the children.
void Reconciler::patch_element(MountedNode& mounted, Node&& node, int depth)
{
    auto data = node.take_element_data();
    ElementData& old = *mounted.element;
    const std::uint32_t id = mounted.dom_id;

    // Attributes: usually the same names in the same order, so compare pairwise first.
    auto& attributes = data->attributes;
    bool same_names = attributes.size() == old.attributes.size();
    for (std::size_t i = 0; same_names && i < attributes.size(); ++i)
        same_names = attributes[i].name == old.attributes[i].name;
    if (same_names) {
        // With equal names nothing can be missing or added, so comparing values is enough.
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            if (!(attributes[i].value == old.attributes[i].value))
                out_.set_attribute(id, attributes[i].name.view(), attributes[i].value.view());
        }
    } else {
        // Names are looked up here, so a mere change of order writes nothing. From id=a, class=x
        // to class=x, title=t, this sets title and removes id.
        for (const auto& attribute : attributes) {
            const auto found = std::find_if(old.attributes.begin(), old.attributes.end(),
                [&](const Attribute& candidate) { return candidate.name == attribute.name; });
            if (found == old.attributes.end() || !(found->value == attribute.value))
                out_.set_attribute(id, attribute.name.view(), attribute.value.view());
        }
        for (const auto& attribute : old.attributes) {
            const bool kept = std::any_of(attributes.begin(), attributes.end(), [&](const Attribute& candidate) {
                return candidate.name == attribute.name;
            });
            if (!kept)
                out_.remove_attribute(id, attribute.name.view());
        }
    }

    for (const auto& property : data->properties) {
        const auto found = std::find_if(old.properties.begin(), old.properties.end(), [&](const Property& candidate) {
            return candidate.name == property.name;
        });
        if (found != old.properties.end() && found->value == property.value)
            continue;
        // Suppose the tree holds "ab" and the user has typed "abc". A render that yields "abc"
        // differs from the tree but not from the field, so nothing is sent; "ABC" would be. The
        // new value is recorded in the tree either way.
        if (page_field && page_field->dom_id == id && property.name == "value" &&
            std::get_if<std::string>(&property.value) && std::get<std::string>(property.value) == page_field->value)
            continue;
        out_.set_property(id, property.name.view(), property.value);
    }
    for (const auto& property : old.properties) {
        const bool kept = std::any_of(data->properties.begin(), data->properties.end(), [&](const Property& candidate) {
            return candidate.name == property.name;
        });
        if (!kept) {
            // A property cannot be removed, only put back to its empty state.
            if (std::holds_alternative<std::string>(property.value))
                out_.set_property(id, property.name.view(), std::string());
            else
                out_.set_property(id, property.name.view(), false);
        }
    }

    // The page is told only type and flags, so a listener that matches in both costs no operation;
    // the new data still replaces the old one here.
    for (const auto& listener : data->listeners) {
        const auto found = std::find_if(old.listeners.begin(), old.listeners.end(), [&](const Listener& candidate) {
            return candidate.type == listener.type;
        });
        if (found == old.listeners.end() || found->flags != listener.flags)
            out_.set_listener(id, listener.type.view(), listener.flags);
    }
    for (const auto& listener : old.listeners) {
        const bool kept = std::any_of(data->listeners.begin(), data->listeners.end(), [&](const Listener& candidate) {
            return candidate.type == listener.type;
        });
        if (!kept)
            out_.remove_listener(id, listener.type.view());
    }

    // Has to be read before the new data is stored, because that assignment destroys what old
    // refers to.
    const bool was_interactive = is_interactive(old);
    auto children = std::move(data->children);
    data->children.clear();
    data->key = std::move(old.key);
    data->has_key = old.has_key;
    mounted.element = std::move(data);
    const bool now_interactive = is_interactive(*mounted.element);
    // An element that was and stays interactive needs no change, as its node keeps the same
    // address.
    if (now_interactive && !was_interactive)
        interactive_[id] = &mounted;
    else if (was_interactive && !now_interactive)
        interactive_.erase(id);

    patch_children(mounted, std::move(children), depth);
}

// If the keys line up, children are patched in their slots. Otherwise the order is fixed: match,
// remove what is left over, place from last to first, and only then patch the matched ones.
void Reconciler::patch_children(MountedNode& container, std::vector<Node>&& next, int depth)
{
    auto& old = container.children;
    const std::size_t old_count = old.size();
    const std::size_t new_count = next.size();

    // Two unkeyed lists of equal length also count as aligned. A differing tag or component type
    // does not matter here, since patch replaces such a child in its slot.
    bool aligned = old_count == new_count;
    for (std::size_t i = 0; aligned && i < new_count; ++i)
        aligned = same_key(*old[i], next[i]);
    if (aligned) {
        for (std::size_t i = 0; i < new_count; ++i)
            patch(container, static_cast<std::uint32_t>(i), std::move(next[i]), depth);
        return;
    }

    // Match new children to old ones: by key, and unkeyed ones in order.
    std::vector<long> source(new_count, -1);
    std::vector<char> used(old_count, 0);
    // The views point into the key strings of the old nodes. If old siblings share a key, emplace
    // keeps the first.
    std::unordered_map<std::string_view, std::size_t> keyed;
    std::vector<std::size_t> unkeyed;
    for (std::size_t i = 0; i < old_count; ++i) {
        if (old[i]->has_key)
            keyed.emplace(old[i]->key, i);
        else
            unkeyed.push_back(i);
    }
    std::size_t next_unkeyed = 0;
    // Two siblings with one key are a mistake in the component that rendered them. They still
    // come out right (the second one cannot take the old node the first took, so it is mounted
    // anew), but the list loses its moves and keeps no state of the second, so say so.
    std::unordered_set<std::string_view> seen_keys;
    for (std::size_t j = 0; j < new_count; ++j) {
        const Node& node = next[j];
        std::size_t candidate = old_count;
        if (node.has_key()) {
            if (!seen_keys.insert(node.key()).second)
                ui_log().warn("two siblings share the key '{}'; the later one is mounted anew", node.key());
            const auto found = keyed.find(node.key());
            if (found != keyed.end())
                candidate = found->second;
        } else if (next_unkeyed < unkeyed.size()) {
            candidate = unkeyed[next_unkeyed++];
        }
        // An old node is reused at most once and only if it can be updated in place. Otherwise
        // source stays -1: the new child is mounted, and an old one that nobody took is removed.
        if (candidate < old_count && !used[candidate] && compatible(*old[candidate], node)) {
            used[candidate] = 1;
            source[j] = static_cast<long>(candidate);
        }
    }

    // Leftovers go before anything is placed, so no anchor chosen below can be one of them.
    for (std::size_t i = 0; i < old_count; ++i) {
        if (!used[i])
            remove(old[i]);
    }

    // Going from A B C D to D A B C, source is {3, 0, 1, 2}. A, B and C form the run and stay, so
    // a single move of D suffices.
    const std::vector<char> stays = longest_increasing_run(source);
    const std::uint32_t parent_id = dom_parent(container);
    // Past an element's last child there is nothing, so 0 appends. A fragment shares its DOM
    // parent with later siblings, so its last child must go before the first node that follows the
    // fragment.
    std::uint32_t anchor = container.kind == Node::Kind::Element ? 0 : anchor_after(container);
    std::vector<std::unique_ptr<MountedNode>> placed(new_count);
    // Working backwards means that the node serving as anchor already stands at its final place.
    for (std::size_t j = new_count; j-- > 0;) {
        const auto index = static_cast<std::uint32_t>(j);
        if (source[j] < 0) {
            placed[j] = mount(std::move(next[j]), &container, index, depth);
            out_.create(parent_id, anchor, *placed[j]);
        } else {
            placed[j] = std::move(old[static_cast<std::size_t>(source[j])]);
            // anchor_after starts its search from this index, so it must follow the child to its
            // new position.
            placed[j]->index_in_parent = index;
            if (!stays[j]) {
                // Roots are moved in order before the same anchor: r1, then r2, before x gives r1
                // r2 x.
                for_each_dom_root(
                    *placed[j], [&](const MountedNode& root) { out_.move(parent_id, root.dom_id, anchor); });
            }
        }
        // A child without DOM nodes leaves the anchor as it is, so the one before it is placed
        // against the next visible sibling.
        if (const auto first = first_dom(*placed[j]))
            anchor = first;
    }
    // By now each old slot is empty, its node having been either removed or moved into placed.
    container.children = std::move(placed);

    // Matched children are brought up to date once every child stands at its final place, so
    // that a replacement deep inside finds the right neighbours.
    for (std::size_t j = 0; j < new_count; ++j) {
        if (source[j] >= 0)
            patch(container, static_cast<std::uint32_t>(j), std::move(next[j]), depth);
    }
}

// The new content is created before the old is removed, so that the old node's first DOM node can
// mark the place.
void Reconciler::replace(MountedNode& parent, std::uint32_t index, Node&& node, int depth)
{
    MountedNode& old = *parent.children[index];
    auto fresh = mount(std::move(node), &parent, index, depth);
    std::uint32_t before = first_dom(old);
    // An old node that shows nothing has no place of its own. Between texts 4 and 6, its
    // replacement is inserted before 6.
    if (before == 0)
        before = anchor_after(old);
    out_.create(dom_parent(parent), before, *fresh);
    remove(parent.children[index]);
    parent.children[index] = std::move(fresh);
}

// Leaves the slot null, so the caller must refill or discard it. Only the topmost DOM nodes are
// named, because removing one takes its descendants along.
void Reconciler::remove(std::unique_ptr<MountedNode>& slot)
{
    for_each_dom_root(*slot, [&](const MountedNode& root) { out_.remove(root.dom_id); });
    unmount(*slot);
    removed_.push_back(std::move(slot));
}

// Silences a subtree, children first, without writing operations or freeing the nodes.
void Reconciler::unmount(MountedNode& node)
{
    for (auto& child : node.children)
        unmount(*child);
    if (node.kind == Node::Kind::Element && is_interactive(*node.element))
        interactive_.erase(node.dom_id);
    if (node.component) {
        Component* instance = node.component.get();
        runtime_.forget(*instance);
        instance->tasks_.cancel_all();
        instance->unsubscribe_all();
        // A component can be mounted and removed before its hook has run. Left in the list, its
        // pointer would be handed out by take_newly_mounted although the component is gone from
        // the tree.
        newly_mounted_.erase(std::remove(newly_mounted_.begin(), newly_mounted_.end(), instance), newly_mounted_.end());
    }
}

// Components and fragments have no DOM node, so their content belongs to the nearest element
// above, at the latest the host.
std::uint32_t Reconciler::dom_parent(const MountedNode& container) const
{
    const MountedNode* current = &container;
    while (current->kind != Node::Kind::Element)
        current = current->parent;
    return current->dom_id;
}

// Finds the DOM node that follows this one under the same DOM parent. It tries the later siblings,
// then climbs and tries those of the enclosing fragment or component. For the last child of a
// fragment that is followed by text 9, the result is 9.
std::uint32_t Reconciler::anchor_after(const MountedNode& node) const
{
    const MountedNode* current = &node;
    while (current->parent) {
        const MountedNode& parent = *current->parent;
        for (std::size_t k = current->index_in_parent + 1; k < parent.children.size(); ++k) {
            // A slot whose node has been moved out or removed is null and contributes no DOM node.
            if (parent.children[k]) {
                if (const auto id = first_dom(*parent.children[k]))
                    return id;
            }
        }
        // Siblings of this element lie under another DOM parent and cannot serve as anchors, so
        // the search ends with 0, which appends.
        if (parent.kind == Node::Kind::Element)
            return 0;
        current = &parent;
    }
    return 0;
}

} // namespace vellora::framework
