#pragma once

#include "framework/thread_check.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vellora::framework {

class SignalBase;

// Something that reads signals and wants to hear when they change: a component while it renders.
// Subscriptions are dropped from both sides when either side goes away.
class Observer {
public:
    Observer() = default;
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;
    virtual ~Observer();

    // Called on the main thread after a write to a signal this observer read.
    virtual void on_signal_changed() = 0;

    // Forgets every subscription (before a re-render collects them anew).
    void unsubscribe_all();

private:
    friend class SignalBase;
    std::vector<SignalBase*> sources_;
};

// Makes `observer` the one that signal reads subscribe, for as long as the guard lives.
class TrackingScope {
public:
    explicit TrackingScope(Observer* observer);
    ~TrackingScope();
    TrackingScope(const TrackingScope&) = delete;
    TrackingScope& operator=(const TrackingScope&) = delete;

private:
    Observer* previous_;
};

// Reads inside `work` subscribe nobody.
template <class Work>
decltype(auto) untracked(Work&& work)
{
    TrackingScope scope(nullptr);
    return std::forward<Work>(work)();
}

class SignalBase {
public:
    SignalBase() = default;
    SignalBase(const SignalBase&) = delete;
    SignalBase& operator=(const SignalBase&) = delete;
    virtual ~SignalBase();

    std::size_t subscriber_count() const { return observers_.size(); }

    // Grows with every write: two reads that saw the same version saw the same value, which lets
    // a component skip work for data that did not change.
    std::uint64_t version() const { return version_; }

protected:
    void track() const;
    void notify();

private:
    friend class Observer;
    mutable std::vector<Observer*> observers_;
    std::uint64_t version_ = 0;
};

// A reactive cell. get() while a component renders subscribes that component; a write re-renders
// every subscriber (writes only mark them dirty, so writing during a render is safe). Main thread
// only.
template <class T>
class Signal : public SignalBase {
public:
    Signal() = default;
    explicit Signal(T initial) : value_(std::move(initial)) {}

    const T& get() const
    {
        track();
        return value_;
    }
    const T& peek() const
    {
        VELLORA_EXPECT_MAIN_THREAD();
        return value_;
    }

    void set(T value)
    {
        value_ = std::move(value);
        notify();
    }

    // Changes the value in place: `change(T&)`.
    template <class Change>
    void update(Change&& change)
    {
        std::forward<Change>(change)(value_);
        notify();
    }

    // Exclusive mutable access until the guard is released; subscribers hear of it then.
    class Write {
    public:
        explicit Write(Signal& signal) : signal_(&signal) {}
        Write(Write&& other) noexcept : signal_(std::exchange(other.signal_, nullptr)) {}
        Write(const Write&) = delete;
        ~Write()
        {
            if (signal_)
                signal_->notify();
        }
        T& operator*() const { return signal_->value_; }
        T* operator->() const { return &signal_->value_; }

    private:
        Signal* signal_;
    };
    Write write() { return Write(*this); }

private:
    T value_{};
};

} // namespace vellora::framework
