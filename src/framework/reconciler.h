#pragma once

#include "framework/mounted_node.h"
#include "framework/patch_writer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vellora::framework {

class Component;
class UiRuntime;

// What a field on the page holds right now, as its latest input event reported it.
struct PageFieldValue {
    std::uint32_t dom_id = 0;
    std::string value;
};

// Brings the mounted tree in line with freshly rendered nodes and writes the DOM operations that
// do the same to the page. Nodes that did not change cost a comparison and nothing else; keyed
// children are matched by key and only those outside the longest run that kept its order move.
class Reconciler {
public:
    Reconciler(UiRuntime& runtime, PatchWriter& out);

    // Mounts `node` as the only content of the host element.
    void mount_root(Node node);
    MountedNode& root() { return root_; }

    // Renders `component` again and patches what it rendered.
    void render_component(MountedNode& mounted);

    // Elements with listeners or properties, by DOM id: where page events are delivered.
    MountedNode* interactive(std::uint32_t dom_id) const;

    // Components mounted since the last call, first mounted first: their on_mounted hooks are due.
    std::vector<Component*> take_newly_mounted();

    // Writes the whole tree as creations under the host (for a page that just loaded).
    void write_whole_tree();

    // Takes the whole tree down: every task stops, every component goes.
    void unmount_all();

    // Frees the subtrees removed since the last call. They are already off the tree and silent
    // (no listeners, no tasks, no subscriptions); freeing a large table's rows takes a while, so
    // the runtime does it after the batch has gone to the page.
    void release_removed();

    // While set, a rendered value equal to what the field already shows is not sent again.
    std::optional<PageFieldValue> page_field;

private:
    std::unique_ptr<MountedNode> mount(Node&& node, MountedNode* parent, std::uint32_t index, int depth);
    void patch(MountedNode& parent, std::uint32_t index, Node&& node, int depth);
    void patch_element(MountedNode& mounted, Node&& node, int depth);
    void patch_children(MountedNode& container, std::vector<Node>&& next, int depth);
    void replace(MountedNode& parent, std::uint32_t index, Node&& node, int depth);
    void remove(std::unique_ptr<MountedNode>& slot);
    void unmount(MountedNode& node);

    void track_interactive(MountedNode& node);
    std::uint32_t dom_parent(const MountedNode& container) const;
    std::uint32_t anchor_after(const MountedNode& node) const;

    UiRuntime& runtime_;
    PatchWriter& out_;
    MountedNode root_;
    std::uint32_t next_dom_id_ = 1;
    std::unordered_map<std::uint32_t, MountedNode*> interactive_;
    std::vector<Component*> newly_mounted_;
    std::vector<std::unique_ptr<MountedNode>> removed_;
};

} // namespace vellora::framework
