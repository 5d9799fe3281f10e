#pragma once

#include "framework/mounted_node.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace vellora::framework {

// Encodes DOM operations for the page's runtime as one JSON batch:
//   {"ack":<event seq>,"reset":<bool>,"ops":[op, ...],"at":[began, sent]}
// `at` says when the work behind the batch began (the page's message arrived, or a flush started)
// and when the batch was finished, in milliseconds since the Unix epoch: the page's clock
// (performance.timeOrigin + performance.now()) reads the same, so a benchmark in the page can tell
// the program's part of a delay from the page's. The runtime itself ignores it.
// Operations (ids are the runtime's DOM node ids; 0 is the host element; `before` 0 appends):
//   ["c", parent, before, [tree, ...]]   create subtrees and insert them
//   ["m", parent, id, before]            move an existing node
//   ["d", id]                            remove a node (and forget its subtree)
//   ["a", id, name, value] / ["r", id, name]   set / remove an attribute
//   ["p", id, name, value]               set a property (text or boolean)
//   ["t", id, text]                      set a text node's content
//   ["l", id, type, flags] / ["L", id, type]   set / remove a listener's flags
// A tree is [id, text] for a text node and
//   [id, tag, [[name, value]...], [[name, value]...], [[type, flags]...], [tree...]] for an element.
class PatchWriter {
public:
    PatchWriter() { clear(); }

    void create(std::uint32_t parent, std::uint32_t before, const MountedNode& subtree);
    void move(std::uint32_t parent, std::uint32_t id, std::uint32_t before);
    void remove(std::uint32_t id);
    void set_attribute(std::uint32_t id, std::string_view name, std::string_view value);
    void remove_attribute(std::uint32_t id, std::string_view name);
    void set_property(std::uint32_t id, std::string_view name, const std::variant<std::string, bool>& value);
    void set_text(std::uint32_t id, std::string_view text);
    void set_listener(std::uint32_t id, std::string_view type, std::uint8_t flags);
    void remove_listener(std::uint32_t id, std::string_view type);

    std::size_t operation_count() const { return operations_; }

    // The batch so far, closed; the writer starts over. `began` as `at` above.
    std::string finish(std::uint64_t ack, bool reset, double began);
    void clear();

    // Now, in milliseconds since the Unix epoch (as `at` counts).
    static double epoch_milliseconds();

private:
    void begin(char code);
    void write_tree(const MountedNode& node);
    void write_number(std::uint64_t value);

    std::string ops_;
    std::size_t operations_ = 0;
};

} // namespace vellora::framework
