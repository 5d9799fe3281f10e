// Subscription, re-rendering and component-local state, seen through the rendered tree.
#include "framework/component.h"
#include "framework/signal.h"
#include "support/test_page.h"

#include <gtest/gtest.h>

#include <thread>

namespace vellora::framework {
namespace {

using testing_support::instance_of;
using testing_support::TestUi;

// Static, like the two signals below, so its value carries over from test to test until SetUp sets
// it again.
Signal<int>& shared_count()
{
    static Signal<int> count{0};
    return count;
}
Signal<int>& parent_tick()
{
    static Signal<int> tick{0};
    return tick;
}
Signal<bool>& reads_count()
{
    static Signal<bool> reads{true};
    return reads;
}

// Reading the count inside render() is what subscribes it.
class Reader : public Component {
public:
    Node render() override { return el("span").cls("reader").text(std::to_string(shared_count().get())); }
};

// Reads no signal and takes no properties, so its render count should stay at 1 whatever the tests
// change.
class Bystander : public Component {
public:
    Node render() override { return el("span").cls("bystander").text("still"); }
};

// Reads the shared count only while told to: a re-render must drop the old subscription.
class SometimesReader : public Component {
public:
    Node render() override
    {
        // Read on each render, so this subscription stays even when the count is not read. The
        // count itself is read only in the true arm below.
        const bool reads = reads_count().get();
        return el("span").cls("sometimes").text(reads ? std::to_string(shared_count().get()) : "-");
    }
};

// Keeps its count in a member signal, so the number lasts as long as the instance does: a replaced
// instance would start at 0 again.
class Clicker : public Component {
public:
    Node render() override
    {
        return el("button")
            .cls("clicker")
            .on("click", [this](const Event&) { clicks.update([](int& n) { ++n; }); })
            .text(std::to_string(clicks.get()));
    }
    Signal<int> clicks{0};
};

// Reads only parent_tick, so a change of the shared count renders the children that read it and
// not this component.
class Parent : public Component {
public:
    Node render() override
    {
        return el("div")
            .cls(std::to_string(parent_tick().get()))
            .children(component<Reader>(), component<Bystander>(), component<Clicker>(), component<SometimesReader>());
    }
};

class SignalsAndComponents : public ::testing::Test {
protected:
    // The signals are reset before the mount, so the first render already shows the starting
    // values and the render counts start at 1.
    void SetUp() override
    {
        shared_count().set(0);
        parent_tick().set(0);
        reads_count().set(true);
        ui.mount(component<Parent>());
    }
    TestUi ui;
};

TEST_F(SignalsAndComponents, AWriteReRendersReadersOnly)
{
    const auto* reader = instance_of<Reader>(ui.root());
    const auto* bystander = instance_of<Bystander>(ui.root());
    const auto* parent = instance_of<Parent>(ui.root());
    ASSERT_EQ(reader->render_count(), 1u);

    shared_count().set(7);
    ui.settle();

    EXPECT_EQ(ui.with_class("reader")->text_content(), "7");
    EXPECT_EQ(reader->render_count(), 2u);
    EXPECT_EQ(bystander->render_count(), 1u);
    EXPECT_EQ(parent->render_count(), 1u);
    // Exactly the two texts that show the count change on the page.
    const auto ops = ui.last_ops();
    // Reader and SometimesReader both show the count, hence two. The third field of a text
    // operation is the new text.
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0][0], "t");
    EXPECT_EQ(ops[0][2], "7");
    EXPECT_EQ(ops[1][0], "t");
}

TEST_F(SignalsAndComponents, SeveralWritesBeforeAFlushRenderOnce)
{
    const auto* reader = instance_of<Reader>(ui.root());
    const auto batches = ui.page().batches.size();
    shared_count().set(1);
    shared_count().set(2);
    // The writes give 1, then 2, then 2 + 1 = 3; only the 3 is ever rendered, in a single batch.
    shared_count().update([](int& n) { n += 1; });
    ui.settle();
    EXPECT_EQ(reader->render_count(), 2u);
    EXPECT_EQ(ui.page().batches.size(), batches + 1);
    EXPECT_EQ(ui.with_class("reader")->text_content(), "3");
}

TEST_F(SignalsAndComponents, LocalStateSurvivesParentReRenders)
{
    const auto* clicker = instance_of<Clicker>(ui.root());
    ui.click(*ui.with_class("clicker"));
    ui.click(*ui.with_class("clicker"));
    ASSERT_EQ(ui.with_class("clicker")->text_content(), "2");

    // The tick is the parent's class, so this forces the parent itself to render again, with the
    // same children in the same places.
    parent_tick().set(1);
    ui.settle();

    EXPECT_EQ(instance_of<Parent>(ui.root())->render_count(), 2u);
    EXPECT_EQ(instance_of<Clicker>(ui.root()), clicker) << "the child instance must be kept";
    EXPECT_EQ(ui.with_class("clicker")->text_content(), "2");
    // A child without properties is not rendered again by its parent.
    EXPECT_EQ(instance_of<Bystander>(ui.root())->render_count(), 1u);
}

TEST_F(SignalsAndComponents, ReadsOutsideRenderingSubscribeNobody)
{
    // Outside a render no observer is being tracked, so get() only returns the value.
    const auto subscribers = shared_count().subscriber_count();
    (void)shared_count().get();
    EXPECT_EQ(shared_count().subscriber_count(), subscribers);
}

TEST_F(SignalsAndComponents, AReRenderDropsSubscriptionsNoLongerRead)
{
    const auto* sometimes = instance_of<SometimesReader>(ui.root());
    // This causes the second render, which no longer reads the count; the write of 42 must then
    // leave the render count at 2.
    reads_count().set(false);
    ui.settle();
    ASSERT_EQ(sometimes->render_count(), 2u);

    shared_count().set(42);
    ui.settle();
    EXPECT_EQ(sometimes->render_count(), 2u);
    EXPECT_EQ(ui.with_class("sometimes")->text_content(), "-");
}

// Changes made through write() are announced once, when the access object is destroyed, however
// many there were.
TEST(Signals, WriteAccessNotifiesOnRelease)
{
    Signal<std::vector<int>> list;
    struct Watcher : Observer {
        int heard = 0;
        void on_signal_changed() override { ++heard; }
    } watcher;
    {
        // Makes the watcher the current observer, so get() subscribes it. The subscription
        // outlives the scope.
        TrackingScope scope(&watcher);
        (void)list.get();
    }
    {
        auto access = list.write();
        access->push_back(1);
        access->push_back(2);
        // Two items are in already, but the access is still held, so nothing has been announced.
        EXPECT_EQ(watcher.heard, 0);
    }
    EXPECT_EQ(watcher.heard, 1);
    EXPECT_EQ(list.peek().size(), 2u);
}

// Signals belong to the main thread; in debug and sanitized builds another thread's read or write
// stops the process at once, naming the call, instead of racing with the interface.
TEST(SignalsDeathTest, AreForTheMainThreadOnly)
{
#ifdef NDEBUG
    GTEST_SKIP() << "the thread checks are compiled away in release builds";
#else
    // In this style the death test runs in a freshly started copy of the test program, which suits
    // statements that start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Signal<int> signal(1);
    EXPECT_EQ(signal.peek(), 1) << "the main thread may";
    EXPECT_DEATH(std::thread([&signal] { signal.peek(); }).join(), "peek: called off the main thread");
    // The message names notify, as that is where the check stops a set().
    EXPECT_DEATH(std::thread([&signal] { signal.set(2); }).join(), "notify: called off the main thread");
#endif
}

TEST(Signals, ObserverAndSignalMayDieInEitherOrder)
{
    struct Watcher : Observer {
        void on_signal_changed() override {}
    };
    auto signal = std::make_unique<Signal<int>>(1);
    {
        // Declared before the scope, so it is destroyed after it. Its end must take it off the
        // signal's list, which drops the count from 1 to 0.
        Watcher watcher;
        TrackingScope scope(&watcher);
        (void)signal->get();
        EXPECT_EQ(signal->subscriber_count(), 1u);
    }
    EXPECT_EQ(signal->subscriber_count(), 0u);

    Watcher survivor;
    {
        TrackingScope scope(&survivor);
        (void)signal->get();
    }
    // The other order: the signal goes first and has to drop out of the survivor's own record of
    // subscriptions.
    signal.reset();
    survivor.unsubscribe_all(); // must not touch the destroyed signal
}

// A component that writes what it reads keeps invalidating itself; the runtime must stop.
Signal<int>& runaway()
{
    static Signal<int> value{0};
    return value;
}
class Runaway : public Component {
public:
    Node render() override
    {
        // The read comes before the write, so the component is already subscribed when its own
        // set() invalidates it.
        const int seen = runaway().get();
        runaway().set(seen + 1);
        return el("i").text(std::to_string(seen));
    }
};

TEST(Rendering, ASelfInvalidatingComponentDoesNotHangTheRuntime)
{
    TestUi ui;
    ui.mount(component<Runaway>());
    // The value counts the renders, as each one adds 1. More than 1 shows that it did render
    // again, and reaching this line at all shows that the runtime gave up.
    EXPECT_GT(runaway().peek(), 1);
    EXPECT_LT(runaway().peek(), 1000);
}

} // namespace
} // namespace vellora::framework
