/*
 * Renders the four card parts through one helper, each part differing only in the fixed classes it
 * passes in.
 */
#include "components/ui/card.h"

#include <string_view>

namespace vellora {

namespace {

framework::Node card_part(std::string_view own_classes, const CardProps& props)
{
    // Copied into a string of its own because the caller's classes are appended to it.
    std::string classes(own_classes);
    classes.append(" ").append(props.class_name);
    auto element = framework::el("div").cls(std::move(classes));
    // attr() on an rvalue adds to the element in place: nothing is moved out of `element`.
    for (const auto& attribute : props.attributes)
        std::move(element).attr(attribute.name, attribute.value); // NOLINT(bugprone-use-after-move)
    // The children leave the properties here although props is const, so each set of properties
    // can be rendered only once.
    return std::move(element).child(props.children.take());
}

} // namespace

framework::Node Card::render()
{
    return card_part(
        "rounded-xl border border-slate-200 bg-white text-slate-950 shadow-sm dark:border-slate-800 dark:bg-slate-950 dark:text-slate-50",
        props());
}

framework::Node CardHeader::render() { return card_part("flex flex-col space-y-1.5 p-6", props()); }

framework::Node CardTitle::render() { return card_part("font-semibold leading-none tracking-tight", props()); }

framework::Node CardContent::render() { return card_part("p-6 pt-0", props()); }

} // namespace vellora
