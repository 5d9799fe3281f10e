/*
 * Turns Python source into a scrolling block of text nodes. The tokenizer's pieces are added in
 * order, as coloured spans or bare text, until a byte budget is used up; what is left follows as a
 * single node.
 */
#include "components/chat/code_view.h"

#include "text/python_tokens.h"

#include <string>
#include <utility>
#include <vector>

namespace vellora {

using framework::el;
using framework::Node;

namespace {

// Literals, so that the class text is borrowed by every span rather than copied; none for plain.
framework::Str token_classes(PythonTokenKind kind)
{
    // An empty result tells code_view to add the text without a span.
    switch (kind) {
    case PythonTokenKind::keyword:
        return "text-purple-700 dark:text-purple-300 font-semibold";
    case PythonTokenKind::string:
        return "text-green-700 dark:text-green-400";
    case PythonTokenKind::comment:
        return "text-slate-500 dark:text-slate-400 italic";
    case PythonTokenKind::number:
        return "text-amber-700 dark:text-amber-300";
    case PythonTokenKind::plain:
        break;
    }
    return {};
}

} // namespace

Node code_view(std::string_view code)
{
    std::vector<Node> parts;
    // Both the bytes added so far and the offset where the uncoloured rest begins, so the tokens
    // must cover the code from its start without gaps.
    std::size_t shown = 0;
    for (const PythonToken& token : python_tokens(code)) {
        // Tested before a token is added, so the one that crosses the limit stays whole: at 19,990
        // bytes a 50-byte comment is still coloured, and the rest starts at 20,040.
        if (shown >= kHighlightedCodeBytes)
            break;
        shown += token.text.size();
        framework::Str classes = token_classes(token.kind);
        if (!classes.empty())
            parts.push_back(el("span").cls(std::move(classes)).text(std::string(token.text)));
        else
            parts.push_back(framework::text(std::string(token.text)));
    }
    if (shown < code.size())
        parts.push_back(framework::text(std::string(code.substr(shown))));
    return el("pre")
        .cls("max-h-72 overflow-auto rounded-md bg-slate-50 dark:bg-slate-900 border border-slate-200 dark:border-slate-600 px-3 py-2 text-xs leading-relaxed font-mono text-slate-800 dark:text-slate-100 whitespace-pre select-text")
        .attr("data-testid", "review-code")
        .child(el("code").children(std::move(parts)));
}

} // namespace vellora
