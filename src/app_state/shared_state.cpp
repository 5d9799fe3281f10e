/*
 * Holds each signal through a pointer that is never deleted, so no destructor runs at exit and
 * other static objects may still use a reference while they are torn down.
 */
#include "app_state/shared_state.h"

namespace vellora {

framework::Signal<AppSettings>& shared_settings()
{
    static auto* settings = new framework::Signal<AppSettings>(AppSettings{});
    return *settings;
}

framework::Signal<std::string>& current_language()
{
    static auto* language = new framework::Signal<std::string>(std::string("en"));
    return *language;
}

framework::Signal<DataPreview>& shared_preview()
{
    static auto* preview = new framework::Signal<DataPreview>(DataPreview{});
    return *preview;
}

framework::Signal<bool>& saved_settings_pending()
{
    static auto* pending = new framework::Signal<bool>(false);
    return *pending;
}

} // namespace vellora
