/*
 * Draws the e-mail sign-in form from the status and message signals it is handed, and turns a
 * press of the button into a sign-in attempt. Typing goes into the shared settings and
 * start_sign_in reads the address from there, so the click handler passes no address. The attempt
 * reports back through the same two signals, which render() turns into the button's text and
 * disabled state, the message and its colour. The form itself keeps no state.
 */
#include "components/settings/sign_in_form.h"

#include "app_state/shared_state.h"
#include "app_state/translation.h"
#include "components/settings/dialog_field.h"

namespace vellora {

using framework::el;
using framework::Event;
using framework::Node;

namespace {

// Statuses other than error and polling share the green look, so "Sending..." is green just like
// the success text. The flex classes of the polling look line the spinner up with its text.
framework::Str message_class(const std::string& status)
{
    if (status == sign_in_status::error)
        return "mt-2 text-xs text-red-500 font-medium";
    if (status == sign_in_status::polling)
        return "mt-2 text-xs text-blue-600 font-medium flex items-center gap-2";
    return "mt-2 text-xs text-green-600 dark:text-green-400 font-medium";
}

} // namespace

Node SignInForm::render()
{
    // Copied, since the click handler captures these pointers and runs after render() has
    // returned.
    const SignInHandles handles = props();
    const std::string& status = handles.status->get();
    const std::string& message = handles.message->get();
    // Busy covers just the two running states: after a success or an error the button is enabled
    // again with its login text, so another attempt can start.
    const bool busy = status == sign_in_status::sending || status == sign_in_status::polling;
    const std::string button_text = status == sign_in_status::sending ? t("Sending...")
        : status == sign_in_status::polling
        ? t("Waiting...")
        : t("Login with Magic Link");

    Node message_line;
    if (!message.empty()) {
        Node spinner;
        if (status == sign_in_status::polling)
            spinner = el("span").cls("animate-spin h-3 w-3 border-2 border-blue-600 border-t-transparent rounded-full");
        message_line = el("div").cls(message_class(status)).children(std::move(spinner), framework::text(message));
    }

    return el("div")
        .cls("space-y-4")
        .child(el("div").children(
            el("label")
                .cls("block text-xs font-medium text-slate-500 dark:text-slate-400 mb-1")
                .text(t("Enter your email")),
            el("div")
                .cls("flex gap-3")
                .children(
                    el("input")
                        .attr("type", "email")
                        .cls(std::string(kDialogFieldClass) + " flex-1")
                        .attr("placeholder", "name@example.com")
                        .on("input",
                            [](const Event& event) {
                                shared_settings().update(
                                    [&event](AppSettings& settings) { settings.email = event.value; });
                            }),
                    el("button")
                        .cls("px-6 py-2.5 bg-blue-600 hover:bg-blue-700 text-white font-medium rounded-lg shadow-sm transition-all duration-200 active:scale-95 disabled:opacity-50 disabled:cursor-not-allowed")
                        .disabled(busy)
                        .on("click",
                            [handles](const Event&) {
                                // A click that raced the button's disabling does not start a second attempt.
                                const std::string& now = handles.status->peek();
                                if (now == sign_in_status::sending || now == sign_in_status::polling)
                                    return;
                                start_sign_in(handles);
                            })
                        .text(button_text)),
            std::move(message_line)));
}

} // namespace vellora
