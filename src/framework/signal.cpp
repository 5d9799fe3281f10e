/*
 * Keeps the links between signals and the observers that read them. A read goes through track(),
 * which links the signal to the observer named by the innermost TrackingScope; a write goes
 * through notify(), which calls the linked observers back. Each link is stored on both sides, so
 * whichever side dies first can remove itself from the other.
 */
#include "framework/signal.h"

#include <algorithm>

namespace vellora::framework {

namespace {
thread_local Observer* current_observer = nullptr;

// Fills the gap with the last item, so order is not kept: removing A from [A, B, C] leaves [C, B].
// An absent item changes nothing.
template <class T>
void erase_one(std::vector<T*>& items, T* item)
{
    const auto found = std::find(items.begin(), items.end(), item);
    if (found != items.end()) {
        *found = items.back();
        items.pop_back();
    }
}
} // namespace

Observer::~Observer() { unsubscribe_all(); }

void Observer::unsubscribe_all()
{
    for (SignalBase* source : sources_)
        erase_one(source->observers_, this);
    sources_.clear();
}

TrackingScope::TrackingScope(Observer* observer) : previous_(current_observer) { current_observer = observer; }

TrackingScope::~TrackingScope() { current_observer = previous_; }

SignalBase::~SignalBase()
{
    for (Observer* observer : observers_)
        erase_one(observer->sources_, this);
}

void SignalBase::track() const
{
    VELLORA_EXPECT_MAIN_THREAD();
    Observer* observer = current_observer;
    if (!observer)
        return;
    auto& sources = observer->sources_;
    // Links are made and dropped in pairs, so searching one side is enough to keep repeated reads
    // from subscribing twice.
    if (std::find(sources.begin(), sources.end(), this) != sources.end())
        return;
    sources.push_back(const_cast<SignalBase*>(this));
    observers_.push_back(observer);
}

void SignalBase::notify()
{
    VELLORA_EXPECT_MAIN_THREAD();
    ++version_;
    // A notified observer may unsubscribe (or subscribe others) while we walk the list.
    const std::vector<Observer*> snapshot = observers_;
    for (Observer* observer : snapshot) {
        // An observer gone from the live list may already be destroyed, so its pointer is compared
        // here before it is used.
        if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end())
            observer->on_signal_changed();
    }
}

} // namespace vellora::framework
