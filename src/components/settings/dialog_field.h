#pragma once

namespace vellora {

// The look of the settings dialog's fields: the language selector and the e-mail field.
inline constexpr char kDialogFieldClass[] =
    "w-full px-4 py-2.5 bg-white dark:bg-slate-700/50 border border-slate-200 dark:border-slate-600 rounded-lg focus:outline-none focus:ring-2 focus:ring-blue-500/50 focus:border-blue-500 transition-all duration-200 text-slate-700 dark:text-slate-200 appearance-none";

} // namespace vellora
