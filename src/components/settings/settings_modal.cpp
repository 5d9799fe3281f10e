/*
 * Draws the settings dialog while the caller's visible signal is true, with cards for the
 * language, the account, code from the chat and the place where large tables are computed. No
 * choice waits for the Close button: the handlers change the shared settings and spawn a task that
 * saves them, so closing only sets the signal to false. Language changes and signing out share one
 * path, commit_language, which also sets the interface language. The compute card is a component
 * of its own and saves its choices itself.
 */
#include "components/settings/settings_modal.h"

#include "app_state/shared_state.h"
#include "app_state/translation.h"
#include "components/settings/compute_card.h"
#include "components/settings/dialog_field.h"
#include "components/settings/sign_in_form.h"
#include "storage/settings_store.h"
#include "text/text_case.h"

#include <utility>

namespace vellora {

using framework::el;
using framework::Event;
using framework::Node;

Node SettingsModal::render()
{
    // The component stays in place while hidden and draws an empty node, so its members, such as
    // the chosen language, last from one opening to the next.
    if (!props().visible->get())
        return Node();
    // The first opening copies the interface language into the dialog's own selection. It is not
    // done when the dialog is constructed but when it is first seen, and later openings keep the
    // selection that choose_language maintains.
    if (!shown_before_) {
        shown_before_ = true;
        dialog_language_.set(current_language().peek());
    }

    // A click on the dark backdrop closes the dialog. The inner box stops clicks from travelling
    // up to it; without that, any click inside, even on a select, would close the dialog too.
    return el("div")
        .cls("fixed inset-0 bg-black/60 z-50 flex items-center justify-center backdrop-blur-sm transition-opacity duration-300")
        .on("click", [this](const Event&) { close(); })
        .child(
            el("div")
                .cls("bg-white dark:bg-slate-800 w-[750px] h-auto max-h-[85vh] rounded-2xl shadow-2xl overflow-hidden flex flex-col transform transition-all duration-300 scale-100 ring-1 ring-slate-900/5")
                .stop("click")
                .children(
                    el("div")
                        .cls("p-6 border-b border-slate-100 dark:border-slate-700/50 flex justify-between items-center bg-white/50 dark:bg-slate-800/50 backdrop-blur-md")
                        .children(el("h2")
                                      .cls("text-xl font-bold text-slate-800 dark:text-white tracking-tight")
                                      .text(t("Settings")),
                            el("button")
                                .cls("w-8 h-8 flex items-center justify-center rounded-full bg-slate-100 dark:bg-slate-700 text-slate-500 hover:bg-slate-200 dark:hover:bg-slate-600 hover:text-slate-700 dark:hover:text-slate-200 transition-colors")
                                .on("click", [this](const Event&) { close(); })
                                .text("✕")),
                    el("div")
                        .cls("p-8 overflow-y-auto flex-1")
                        .child(el("div")
                                   .cls("space-y-6")
                                   .children(language_card(), account_card(), chat_code_card(),
                                       framework::component<ComputeCard>())),
                    el("div")
                        .cls("p-6 border-t border-slate-100 dark:border-slate-700 bg-slate-50/80 dark:bg-slate-900/50 flex justify-end gap-3 backdrop-blur-sm")
                        .child(
                            el("button")
                                .cls("px-6 py-2.5 bg-white dark:bg-slate-800 hover:bg-slate-50 dark:hover:bg-slate-700 text-slate-700 dark:text-gray-200 rounded-lg shadow-sm border border-slate-200 dark:border-slate-700 font-medium transition-all duration-200 active:scale-95")
                                .on("click", [this](const Event&) { close(); })
                                .text(t("Close")))));
}

// The selected option follows dialog_language_, not the shared settings, so the box shows the new
// choice as soon as choose_language sets it. The two language names are not translated, so users
// can find their own whatever the interface language is.
Node SettingsModal::language_card()
{
    const std::string& language = dialog_language_.get();
    return el("div")
        .cls("p-4 bg-slate-50 dark:bg-slate-900/30 rounded-xl border border-slate-100 dark:border-slate-700/50")
        .children(
            el("label").cls("block text-sm font-medium text-slate-700 dark:text-slate-300 mb-2").text(t("Language")),
            el("div")
                .cls("relative group")
                .children(
                    el("select")
                        .cls(kDialogFieldClass)
                        .on("change", [this](const Event& event) { choose_language(event.value); })
                        .children(el("option").attr("value", "en").property("selected", language == "en").text("English"),
                            el("option").attr("value", "zh").property("selected", language == "zh").text("中文 (Chinese)")),
                    el("div")
                        .cls("absolute inset-y-0 right-0 flex items-center px-4 pointer-events-none text-slate-500")
                        .text("▼")));
}

Node SettingsModal::chat_code_card()
{
    // Only two modes are told apart here: after review, and anything else, which selects "at
    // once". The p below explains the first of them whichever is chosen.
    const bool after_review = shared_settings().get().chat_code_run == ChatCodeRun::after_review;
    // Headed by a block, not a label: the dialog's labels are its language and account fields.
    return el("div")
        .cls("p-4 bg-slate-50 dark:bg-slate-900/30 rounded-xl border border-slate-100 dark:border-slate-700/50")
        .children(el("div")
                      .attr("id", "chat-code-run-heading")
                      .cls("block text-sm font-medium text-slate-700 dark:text-slate-300 mb-2")
                      .text(t("Run code from the chat:")),
            el("div")
                .cls("relative group")
                .children(
                    el("select")
                        .cls(kDialogFieldClass)
                        .attr("data-testid", "chat-code-run")
                        .attr("aria-labelledby", "chat-code-run-heading")
                        .on("change", [this](const Event& event) { choose_chat_code_run(event.value); })
                        .children(
                            el("option").attr("value", "at_once").property("selected", !after_review).text(t("at once")),
                            el("option")
                                .attr("value", "after_review")
                                .property("selected", after_review)
                                .text(t("after I review it"))),
                    el("div")
                        .cls("absolute inset-y-0 right-0 flex items-center px-4 pointer-events-none text-slate-500")
                        .text("▼")),
            el("p")
                .cls("mt-2 text-xs text-slate-500 dark:text-slate-400")
                .text(t("With review, a reply's code runs only when you choose Run.")));
}

// The licence key alone decides which view appears: with one the signed-in view, without one the
// form. Rendering reads the shared settings, so no separate signed-in flag has to be kept in step
// with them.
Node SettingsModal::account_card()
{
    const AppSettings& settings = shared_settings().get();
    Node account;
    if (!settings.license_key.empty()) {
        account = signed_in_view(settings);
    } else {
        // The form receives pointers to this dialog's own status and message signals, so what they
        // hold does not vanish with the form when the signed-in view takes its place. The dialog
        // must therefore outlive the form.
        account =
            framework::component<SignInForm>(SignInHandles{&sign_in_status_, &sign_in_message_, props().visible, this});
    }
    return el("div")
        .cls("p-5 bg-blue-50/50 dark:bg-blue-900/10 rounded-xl border border-blue-100 dark:border-blue-900/30")
        .children(
            el("label").cls("block text-sm font-bold text-blue-800 dark:text-blue-400 mb-3").text(t("User Account")),
            std::move(account));
}

Node SettingsModal::signed_in_view(const AppSettings& settings)
{
    // Without an e-mail the avatar is a question mark, so the helper is not asked for the first
    // character of an empty string.
    const std::string avatar = settings.email.empty() ? std::string("?") : upper_case_first_character(settings.email);
    // The tier's saved name goes through t() like the fixed texts, so a translation is looked up
    // by that name. The pool is a plain number turned into text.
    return el("div")
        .cls("flex justify-between items-center")
        .children(
            el("div")
                .cls("flex items-center gap-4")
                .children(
                    el("div")
                        .cls("w-10 h-10 rounded-full bg-blue-100 dark:bg-blue-900/40 flex items-center justify-center text-blue-600 dark:text-blue-400 font-bold")
                        .text(avatar),
                    el("div").children(
                        el("p").cls("text-sm font-bold text-slate-800 dark:text-white").text(settings.email),
                        el("p")
                            .cls("text-xs text-slate-500")
                            .children(el("span").cls("font-medium").text(t("Tier") + ": "),
                                el("span")
                                    .cls("px-1.5 py-0.5 bg-green-100 dark:bg-green-900/30 text-green-700 dark:text-green-400 rounded text-[10px] uppercase font-bold mr-2")
                                    .text(t(settings.tier)),
                                el("span").cls("font-medium").text(t("Pool") + ": "),
                                el("span")
                                    .cls("font-bold text-blue-600 dark:text-blue-400")
                                    .text(std::to_string(settings.pool_remaining))))),
            el("button")
                .cls("text-xs font-medium text-slate-500 hover:text-red-500 transition-colors")
                .on("click", [this](const Event&) { sign_out(); })
                .text(t("Logout")));
}

// Writes to the signal the caller handed in, which render reads to decide whether to draw. There
// is nothing to save or undo here, since each choice was committed when it was made.
void SettingsModal::close() { props().visible->set(false); }

void SettingsModal::choose_language(const std::string& language)
{
    // The page fires no change for the option already chosen; should one come anyway, there is
    // nothing to save.
    if (language == dialog_language_.peek())
        return;
    // The selection is set first because commit_language takes no argument and reads it from
    // there. In the other order the old language would be committed again.
    dialog_language_.set(language);
    commit_language();
}

// Emptying the key is enough to bring back the sign-in form, as account_card looks at nothing
// else. The language commit is used for its save: it writes the whole settings, with the key now
// empty, and sets the language to the one already selected in the dialog.
void SettingsModal::sign_out()
{
    // Emptied here, before the commit starts, so the saved copy already lacks the credential.
    shared_settings().update([](AppSettings& settings) { settings.license_key.clear(); });
    commit_language();
}

void SettingsModal::choose_chat_code_run(const std::string& choice)
{
    // Any value other than "after_review" becomes at_once, the same split the card uses to mark
    // its options. Choosing the mode already in force ends below without a save.
    const ChatCodeRun chosen = choice == "after_review" ? ChatCodeRun::after_review : ChatCodeRun::at_once;
    if (chosen == shared_settings().peek().chat_code_run)
        return;
    shared_settings().update([chosen](AppSettings& settings) { settings.chat_code_run = chosen; });
    spawn(save_settings_task());
}

// Reads the settings itself, so the change to be saved must be in them before this task is
// spawned. choose_chat_code_run keeps to that order.
framework::Task<void> SettingsModal::save_settings_task()
{
    auto save = storage::save_settings(shared_settings().peek());
    co_await std::move(save);
}

// The selection is copied into the task's parameter here, so a language chosen while the task
// waits does not alter the one it is committing.
void SettingsModal::commit_language() { spawn(commit_language_task(dialog_language_.peek())); }

framework::Task<void> SettingsModal::commit_language_task(std::string language)
{
    // The settings get the language before they are read for saving below; otherwise the file
    // would keep the old one.
    shared_settings().update([&language](AppSettings& settings) { settings.language = language; });
    // Switched before the save is awaited, so the interface does not wait for the settings to be
    // written.
    current_language().set(language);
    auto save = storage::save_settings(shared_settings().peek());
    co_await std::move(save);
}

} // namespace vellora
