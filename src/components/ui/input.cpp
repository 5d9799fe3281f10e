/*
 * Renders an input field whose content, look and handlers come from its properties, with typing
 * and key presses forwarded to the caller.
 */
#include "components/ui/input.h"

namespace vellora {

namespace {

constexpr std::string_view kFieldClasses =
    "flex h-8 w-full rounded-md border border-slate-100 bg-transparent px-3 py-1 text-sm shadow-sm transition-colors file:border-0 file:bg-transparent file:text-sm file:font-medium placeholder:text-slate-500 focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-blue-600 disabled:cursor-not-allowed disabled:opacity-50 dark:border-slate-700 dark:placeholder:text-slate-400 dark:focus-visible:ring-blue-600";

// Wraps a handler that may be unset, so the element gets a callable for both events either way.
// The target is captured by copy, since events come after render() has returned, when the
// properties may have been replaced.
framework::EventHandler forward_to(const framework::EventHandler& target)
{
    return [target](const framework::Event& event) {
        if (target)
            target(event);
    };
}

} // namespace

framework::Node Input::render()
{
    const InputProps& p = props();
    std::string classes(kFieldClasses);
    classes.append(" ").append(p.class_name);

    auto element =
        framework::el("input")
            .cls(std::move(classes))
            .attr("type", p.type.empty() ? framework::Str("text") : framework::Str(p.type))
            .value(p.value)
            .attr("placeholder", p.placeholder)
            .disabled(p.disabled)
            .on("input", forward_to(p.oninput))
            .on("keydown", forward_to(p.onkeydown));
    // attr() on an rvalue adds to the element in place: nothing is moved out of `element`.
    for (const auto& attribute : p.attributes)
        std::move(element).attr(attribute.name, attribute.value); // NOLINT(bugprone-use-after-move)
    // An input element takes no children, so it is finished with build() rather than child().
    return std::move(element).build();
}

} // namespace vellora
