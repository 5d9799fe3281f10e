/*
 * Appends the text of each si element in a shared string part to a vector, in document order,
 * which is what lets cells refer to a string by position. The parser drives a handler that passes
 * everything inside an si to StringItemText and takes the finished text at the closing tag.
 */
#include "shared_strings.h"

#include "grouped_number.h"
#include "string_item_text.h"

namespace vellora::xlsx {

namespace {

struct SharedStrings : XmlHandler {
    std::vector<std::string>& strings;
    StringItemText item;
    bool inside = false;
    std::uint64_t max_items;
    SharedStrings(std::vector<std::string>& target, std::uint64_t limit) : strings(target), max_items(limit) {}
    void start(std::string_view name, const char**) override
    {
        if (inside) {
            item.start(name);
        } else if (in_main(name, "si")) {
            inside = true;
            item.begin();
        }
    }
    void end(std::string_view name) override
    {
        if (!inside)
            return;
        if (in_main(name, "si")) {
            inside = false;
            // openpyxl drops this marker from shared strings (its writer's escape of "_x").
            std::string& text = item.value();
            // One pass, as str.replace: a marker that an erase brings together is kept.
            for (std::size_t at = 0; (at = text.find("x005F_", at)) != std::string::npos;)
                text.erase(at, 6);
            // Counts what the vector already holds: with a limit of 2, the third string throws
            // before it is added.
            if (strings.size() >= max_items)
                throw LimitExceeded("it holds more than " + grouped(max_items) + " shared strings");
            // Empty texts are added too, since leaving one out would shift the index of every
            // later string.
            strings.push_back(std::move(text));
            text.clear();
        } else {
            item.end(name);
        }
    }
    void text(std::string_view piece) override
    {
        if (inside)
            item.text(piece);
    }
};

} // namespace

void read_shared_strings(
    Archive& archive, const std::string& part, std::vector<std::string>& strings, std::uint64_t max_items)
{
    SharedStrings reader(strings, max_items);
    archive.parse(part, reader);
}

} // namespace vellora::xlsx
