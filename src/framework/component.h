#pragma once

#include "framework/node.h"
#include "framework/signal.h"
#include "framework/task.h"

#include <concepts>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace vellora::framework {

class UiRuntime;
struct MountedNode;

// A piece of the interface with its own state. An instance lives as long as its place in the
// tree: re-renders of its parent keep it (and its state) as long as the same component type stays
// at the same place (or under the same key). It renders again when a signal it read changes, or
// when its parent hands it different properties.
class Component : public Observer {
public:
    ~Component() override;

    virtual Node render() = 0;

    // Runs once, after the first render of this instance has been mounted.
    virtual void on_mounted() {}

    // Starts a task owned by this component: it runs now up to its first suspension, and is
    // destroyed where it waits if the component goes away first.
    void spawn(Task<void> task) { tasks_.spawn(std::move(task)); }

    // A service the runtime was given with UiRuntime::provide (the window shell, say).
    template <class Service>
    Service& service() const;

    std::uint64_t render_count() const { return render_count_; }

protected:
    // Re-renders this component on the next flush, as a signal write would.
    void invalidate();

private:
    friend class UiRuntime;
    friend class Reconciler;

    void on_signal_changed() override;

    UiRuntime* runtime_ = nullptr;
    MountedNode* mounted_ = nullptr;
    int depth_ = 0;
    bool dirty_ = false;
    std::uint64_t render_count_ = 0;
    TaskScope tasks_;
};

// A component with properties of type `Props`. When `Props` can be compared, a parent re-render
// that hands over equal properties does not re-render this component.
template <class Props>
class ComponentWithProps : public Component {
public:
    using PropsType = Props;

    const Props& props() const { return props_; }

private:
    template <class C>
    friend class ComponentSpecOf;
    Props props_{};
};

template <class C>
inline constexpr char component_type_tag = 0;

namespace detail {
struct NoProps {};
template <class C>
struct PropsOf {
    using Type = NoProps;
};
template <class C>
    requires requires { typename C::PropsType; }
struct PropsOf<C> {
    using Type = typename C::PropsType;
};
} // namespace detail

template <class C>
class ComponentSpecOf final : public ComponentSpec {
    static constexpr bool has_props = requires { typename C::PropsType; };
    using Props = typename detail::PropsOf<C>::Type;

public:
    ComponentSpecOf() : ComponentSpec(&component_type_tag<C>) {}
    explicit ComponentSpecOf(Props props) : ComponentSpec(&component_type_tag<C>), props_(std::move(props)) {}

    std::unique_ptr<Component> create() override
    {
        auto instance = std::make_unique<C>();
        if constexpr (has_props)
            static_cast<ComponentWithProps<Props>&>(*instance).props_ = std::move(props_);
        return instance;
    }

    bool update(Component& instance) override
    {
        if constexpr (has_props) {
            auto& held = static_cast<ComponentWithProps<Props>&>(instance).props_;
            if constexpr (std::equality_comparable<Props>) {
                if (held == props_)
                    return false;
            }
            held = std::move(props_);
            return true;
        } else {
            (void)instance;
            return false;
        }
    }

private:
    Props props_{};
};

template <class C>
Node component()
{
    return Node::component(std::make_unique<ComponentSpecOf<C>>());
}

template <class C, class Props>
Node component(Props props)
{
    return Node::component(std::make_unique<ComponentSpecOf<C>>(typename C::PropsType(std::move(props))));
}

// The same, placed under a key so it keeps its instance when its siblings move. The key is moved
// into its ComponentSpec; clang-tidy 14 does not see a move through the template and asks for a reference.
template <class C>
Node keyed_component(std::string key) // NOLINT(performance-unnecessary-value-param)
{
    auto spec = std::make_unique<ComponentSpecOf<C>>();
    spec->key = std::move(key);
    spec->has_key = true;
    return Node::component(std::move(spec));
}

template <class C, class Props>
Node keyed_component(std::string key, Props props) // NOLINT(performance-unnecessary-value-param)
{
    auto spec = std::make_unique<ComponentSpecOf<C>>(typename C::PropsType(std::move(props)));
    spec->key = std::move(key);
    spec->has_key = true;
    return Node::component(std::move(spec));
}

} // namespace vellora::framework

#include "framework/ui_runtime.h"

namespace vellora::framework {

template <class Service>
Service& Component::service() const
{
    return runtime_->service<Service>();
}

} // namespace vellora::framework
