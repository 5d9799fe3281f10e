/*
 * Turns DOM operations into JSON text, appended to one string that grows until the batch is
 * closed. An operation method opens its array through begin, which also separates it from the one
 * before, then appends its operands and closes the bracket itself. Creating content recurses
 * through write_tree, where components and fragments dissolve into the DOM nodes they contain.
 * finish wraps the collected text in the envelope, stamps the time and empties the writer for the
 * next batch.
 */
#include "framework/patch_writer.h"

#include "framework/json_text.h"

#include <charconv>
#include <chrono>

namespace vellora::framework {

// Text and count are reset together because begin decides from the count whether a comma is due.
void PatchWriter::clear()
{
    ops_.clear();
    operations_ = 0;
}

namespace {

// Milliseconds with three decimals (microseconds), as JSON.
void append_milliseconds(std::string& out, double milliseconds)
{
    // Present-day times have 13 digits before the point, so with three decimals they take 17 of
    // the 32 characters. to_chars writes no terminator, hence the append up to end.
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, milliseconds, std::chars_format::fixed, 3).ptr;
    out.append(buffer, end);
}

} // namespace

void PatchWriter::write_number(std::uint64_t value)
{
    // The largest 64-bit value has 20 digits, so the conversion always fits.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    ops_.append(buffer, end);
}

// Leaves the array open after the code; the caller adds a comma before each operand and the
// closing bracket. Removing nodes 5 and 6 gives ["d",5],["d",6]: the first call sees a count of 0
// and writes no comma, the second sees 1.
void PatchWriter::begin(char code)
{
    if (operations_++ > 0)
        ops_.push_back(',');
    ops_ += "[\"";
    ops_.push_back(code);
    ops_.push_back('"');
}

// Expects a node that has a DOM id of its own. Whatever is not text is written as an element, so
// node.element must be set for it.
void PatchWriter::write_tree(const MountedNode& node)
{
    ops_.push_back('[');
    write_number(node.dom_id);
    ops_.push_back(',');
    append_json_string(ops_, node.label.view());
    if (node.kind == Node::Kind::Text) {
        ops_.push_back(']');
        return;
    }
    const ElementData& data = *node.element;
    ops_ += ",[";
    for (std::size_t i = 0; i < data.attributes.size(); ++i) {
        if (i)
            ops_.push_back(',');
        ops_.push_back('[');
        append_json_string(ops_, data.attributes[i].name.view());
        ops_.push_back(',');
        append_json_string(ops_, data.attributes[i].value.view());
        ops_.push_back(']');
    }
    ops_ += "],[";
    for (std::size_t i = 0; i < data.properties.size(); ++i) {
        if (i)
            ops_.push_back(',');
        ops_.push_back('[');
        append_json_string(ops_, data.properties[i].name.view());
        ops_.push_back(',');
        // Text is quoted and escaped while a boolean is a bare literal, so the page receives the
        // value with its type.
        if (const auto* text = std::get_if<std::string>(&data.properties[i].value))
            append_json_string(ops_, *text);
        else
            ops_ += std::get<bool>(data.properties[i].value) ? "true" : "false";
        ops_.push_back(']');
    }
    ops_ += "],[";
    for (std::size_t i = 0; i < data.listeners.size(); ++i) {
        if (i)
            ops_.push_back(',');
        ops_.push_back('[');
        append_json_string(ops_, data.listeners[i].type.view());
        ops_.push_back(',');
        write_number(data.listeners[i].flags);
        ops_.push_back(']');
    }
    ops_ += "],[";
    // One child may yield no DOM node or several, so the comma depends on what was written, not on
    // the child's index. A text, an empty node and a fragment of two elements give three trees and
    // two commas.
    bool first = true;
    for (const auto& child : node.children) {
        for_each_dom_root(*child, [&](const MountedNode& root) {
            if (!first)
                ops_.push_back(',');
            first = false;
            write_tree(root);
        });
    }
    ops_ += "]]";
}

void PatchWriter::create(std::uint32_t parent, std::uint32_t before, const MountedNode& subtree)
{
    // A subtree without DOM nodes, such as an empty node, writes nothing and leaves the operation
    // count as it was.
    bool any = false;
    for_each_dom_root(subtree, [&](const MountedNode&) { any = true; });
    if (!any)
        return;
    begin('c');
    ops_.push_back(',');
    write_number(parent);
    ops_.push_back(',');
    write_number(before);
    ops_ += ",[";
    // The roots share one operation and keep their order in front of the same anchor.
    bool first = true;
    for_each_dom_root(subtree, [&](const MountedNode& root) {
        if (!first)
            ops_.push_back(',');
        first = false;
        write_tree(root);
    });
    ops_ += "]]";
}

// Moves a single DOM node. A component or fragment with several roots needs one call per root.
void PatchWriter::move(std::uint32_t parent, std::uint32_t id, std::uint32_t before)
{
    begin('m');
    ops_.push_back(',');
    write_number(parent);
    ops_.push_back(',');
    write_number(id);
    ops_.push_back(',');
    write_number(before);
    ops_.push_back(']');
}

void PatchWriter::remove(std::uint32_t id)
{
    begin('d');
    ops_.push_back(',');
    write_number(id);
    ops_.push_back(']');
}

void PatchWriter::set_attribute(std::uint32_t id, std::string_view name, std::string_view value)
{
    begin('a');
    ops_.push_back(',');
    write_number(id);
    ops_.push_back(',');
    append_json_string(ops_, name);
    ops_.push_back(',');
    append_json_string(ops_, value);
    ops_.push_back(']');
}

void PatchWriter::remove_attribute(std::uint32_t id, std::string_view name)
{
    begin('r');
    ops_.push_back(',');
    write_number(id);
    ops_.push_back(',');
    append_json_string(ops_, name);
    ops_.push_back(']');
}

// The value is encoded as in write_tree, so a property has the same form at creation and in a
// later update.
void PatchWriter::set_property(std::uint32_t id, std::string_view name, const std::variant<std::string, bool>& value)
{
    begin('p');
    ops_.push_back(',');
    write_number(id);
    ops_.push_back(',');
    append_json_string(ops_, name);
    ops_.push_back(',');
    if (const auto* text = std::get_if<std::string>(&value))
        append_json_string(ops_, *text);
    else
        ops_ += std::get<bool>(value) ? "true" : "false";
    ops_.push_back(']');
}

void PatchWriter::set_text(std::uint32_t id, std::string_view text)
{
    begin('t');
    ops_.push_back(',');
    write_number(id);
    ops_.push_back(',');
    append_json_string(ops_, text);
    ops_.push_back(']');
}

void PatchWriter::set_listener(std::uint32_t id, std::string_view type, std::uint8_t flags)
{
    begin('l');
    ops_.push_back(',');
    write_number(id);
    ops_.push_back(',');
    append_json_string(ops_, type);
    ops_.push_back(',');
    write_number(flags);
    ops_.push_back(']');
}

void PatchWriter::remove_listener(std::uint32_t id, std::string_view type)
{
    begin('L');
    ops_.push_back(',');
    write_number(id);
    ops_.push_back(',');
    append_json_string(ops_, type);
    ops_.push_back(']');
}

double PatchWriter::epoch_milliseconds()
{
    using namespace std::chrono;
    // The microsecond count is far below 2^53, so the double holds it exactly before the division.
    return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

// A batch without operations still gives a complete message, with an empty ops array.
std::string PatchWriter::finish(std::uint64_t ack, bool reset, double began)
{
    std::string message;
    message.reserve(ops_.size() + 48);
    message += "{\"ack\":";
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, ack).ptr;
    message.append(buffer, end);
    message += reset ? ",\"reset\":true,\"ops\":[" : ",\"reset\":false,\"ops\":[";
    message += ops_;
    message += "],\"at\":[";
    append_milliseconds(message, began);
    message.push_back(',');
    // The second time is read only now, after the operations have been copied, to be close to the
    // moment of sending.
    append_milliseconds(message, epoch_milliseconds());
    message += "]}";
    // Must follow the copy of ops_ above; afterwards operation_count is 0 again.
    clear();
    return message;
}

} // namespace vellora::framework
