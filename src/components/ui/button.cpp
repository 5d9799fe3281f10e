/*
 * Builds a button element whose look comes from two lookups, one for the variant and one for the
 * size, joined to a shared base and the caller's own classes. Both lookups end in a default, so an
 * unknown or empty name still gives a complete look. The click handler and the extra attributes
 * are passed on to the element, and the children are moved into it last.
 */
#include "components/ui/button.h"

#include <string_view>

namespace vellora {

namespace {

constexpr std::string_view kBase =
    "inline-flex items-center justify-center whitespace-nowrap rounded-md text-sm font-medium transition-colors focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring disabled:pointer-events-none disabled:opacity-50";

std::string_view variant_classes(std::string_view variant)
{
    if (variant == "destructive")
        return "bg-red-500 text-white hover:bg-red-500/90 shadow-sm";
    if (variant == "outline")
        return "border border-slate-200 bg-white shadow-sm hover:bg-slate-100 dark:border-slate-800 dark:bg-slate-950 dark:hover:bg-slate-800 dark:text-slate-50";
    if (variant == "secondary")
        return "bg-slate-100 text-slate-900 shadow-sm hover:bg-slate-100/80 dark:bg-slate-800 dark:text-slate-50";
    if (variant == "ghost")
        return "hover:bg-slate-100 hover:text-slate-900 dark:hover:bg-slate-800 dark:hover:text-slate-50";
    if (variant == "link")
        return "text-slate-900 underline-offset-4 hover:underline dark:text-slate-50";
    return "bg-blue-600 text-white shadow hover:bg-blue-600/90 dark:bg-blue-600 dark:text-slate-50 dark:hover:bg-blue-600/90";
}

std::string_view size_classes(std::string_view size)
{
    if (size == "sm")
        return "h-8 rounded-md px-3 text-xs";
    if (size == "lg")
        return "h-10 rounded-md px-8";
    if (size == "icon")
        return "h-9 w-9";
    return "h-9 px-4 py-2";
}

} // namespace

framework::Node Button::render()
{
    const ButtonProps& p = props();
    // Plain joining: an empty class_name leaves the trailing space, and nothing is deduplicated.
    std::string classes;
    // The pieces carry no spaces at their ends, so the separators are added here. An empty variant
    // with size "sm" gives the base, the blue look and "h-8 rounded-md px-3 text-xs". The base's
    // text-sm then stands beside text-xs; the stylesheet, not the order of names here, settles
    // which one applies.
    classes.append(kBase).append(" ").append(variant_classes(p.variant)).append(" ");
    classes.append(size_classes(p.size)).append(" ").append(p.class_name);

    auto element =
        framework::el("button")
            .cls(std::move(classes))
            .disabled(p.disabled)
            .on("click", [onclick = p.onclick](const framework::Event& event) {
                if (onclick)
                    onclick(event);
            });
    // attr() on an rvalue adds to the element in place: nothing is moved out of `element`.
    for (const auto& attribute : p.attributes)
        std::move(element).attr(attribute.name, attribute.value); // NOLINT(bugprone-use-after-move)
    // take() moves the node out of the properties, so one set of properties serves a single
    // render.
    return std::move(element).child(p.children.take());
}

} // namespace vellora
