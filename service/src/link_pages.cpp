/*
 * Builds the complete HTML page for each state of a sign-in link. A shared frame supplies the
 * head, the styles and the centred box, and link_page_html picks the title and the content for the
 * state. Only the confirm page can do anything: its form posts the token to /auth/link.
 */
#include "link_pages.h"

namespace vellora::service {

namespace {

// Both arguments are inserted without escaping, so they must already be valid HTML. The styles are
// inline, so the page needs no second request.
std::string page(const std::string& title, const std::string& body)
{
    return R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="robots" content="noindex"><title>)HTML" +
        title + R"HTML( · Vellora</title>
<style>
body{font-family:system-ui,sans-serif;background:#f8fafc;color:#1e293b;display:flex;min-height:100vh;margin:0;
align-items:center;justify-content:center}
main{background:#fff;border:1px solid #e2e8f0;border-radius:12px;padding:32px 40px;max-width:420px;text-align:center;
box-shadow:0 1px 3px rgba(0,0,0,.06)}
h1{font-size:20px;margin:0 0 12px}p{color:#475569;margin:0 0 20px}
button{background:#2563eb;color:#fff;border:0;border-radius:8px;padding:10px 24px;font-size:15px;cursor:pointer}
button:hover{background:#1d4ed8}
</style></head><body><main>)HTML" +
        body + "</main></body></html>\n";
}

} // namespace

std::string link_page_html(LinkPage which, const std::string& token)
{
    switch (which) {
    // The token travels as a hidden field in the body of the POST and is not part of the form's
    // address. It is placed inside a quoted attribute as it is, which is why the caller has to
    // have checked its form.
    case LinkPage::confirm:
        return page("Confirm sign-in",
            "<h1>Sign in to Vellora</h1><p>Press the button to finish signing in. Vellora, waiting on your "
            "computer, then continues by itself.</p>"
            "<form method=\"post\" action=\"/auth/link\"><input type=\"hidden\" name=\"token\" value=\"" +
                token + "\"><button type=\"submit\">Confirm sign-in</button></form>");
    case LinkPage::signed_in:
        return page("Signed in", "<h1>Signed in — return to Vellora</h1><p>You can close this page.</p>");
    case LinkPage::used:
        return page("Link already used",
            "<h1>This sign-in link has already been used</h1>"
            "<p>Each link works once. To sign in again, ask for a new link in Vellora.</p>");
    case LinkPage::expired:
        return page("Link expired",
            "<h1>This sign-in link has expired</h1>"
            "<p>Links work for 15 minutes. Ask for a new link in Vellora.</p>");
    // Leaves the switch for the page below, which also serves as the answer for a value outside
    // the enum.
    case LinkPage::unknown:
        break;
    }
    return page("Unknown link",
        "<h1>This sign-in link is not valid</h1>"
        "<p>Check that the whole link was copied, or ask for a new link in Vellora.</p>");
}

} // namespace vellora::service
