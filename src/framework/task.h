#pragma once

#include <coroutine>
#include <cstddef>
#include <exception>
#include <optional>
#include <unordered_set>
#include <utility>

namespace vellora::framework {

// A lazy coroutine: it starts when awaited (or when a TaskScope spawns it) and hands control back
// to its awaiter when it ends. Tasks resume on the main thread only: every awaitable in this folder
// resumes its waiter through the main executor.
//
// Coroutine parameters are taken by value: a reference parameter would dangle once the caller's
// expression ends, and so would the captures of a lambda that is itself a coroutine.
template <class T = void>
class Task;

namespace detail {

struct TaskPromiseBase {
    std::coroutine_handle<> continuation = std::noop_coroutine();
    std::exception_ptr exception;

    std::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> finished) noexcept
        {
            return finished.promise().continuation;
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }

    void unhandled_exception() noexcept { exception = std::current_exception(); }
};

template <class Promise>
class TaskHandle {
public:
    explicit TaskHandle(std::coroutine_handle<Promise> handle) : handle_(handle) {}
    TaskHandle(TaskHandle&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    TaskHandle& operator=(TaskHandle&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~TaskHandle() { reset(); }

    std::coroutine_handle<Promise> get() const { return handle_; }

private:
    void reset()
    {
        if (handle_)
            handle_.destroy();
        handle_ = {};
    }
    std::coroutine_handle<Promise> handle_;
};

} // namespace detail

template <class T>
class Task {
public:
    struct promise_type : detail::TaskPromiseBase {
        std::optional<T> value;
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        template <class U>
        void return_value(U&& result)
        {
            value.emplace(std::forward<U>(result));
        }
    };

    auto operator co_await() && noexcept
    {
        struct Awaiter {
            std::coroutine_handle<promise_type> task;
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<> waiting) noexcept
            {
                task.promise().continuation = waiting;
                return task;
            }
            T await_resume()
            {
                if (task.promise().exception)
                    std::rethrow_exception(task.promise().exception);
                return std::move(*task.promise().value);
            }
        };
        return Awaiter{handle_.get()};
    }

private:
    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    detail::TaskHandle<promise_type> handle_;
};

template <>
class Task<void> {
public:
    struct promise_type : detail::TaskPromiseBase {
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        void return_void() noexcept {}
    };

    auto operator co_await() && noexcept
    {
        struct Awaiter {
            std::coroutine_handle<promise_type> task;
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<> waiting) noexcept
            {
                task.promise().continuation = waiting;
                return task;
            }
            void await_resume()
            {
                if (task.promise().exception)
                    std::rethrow_exception(task.promise().exception);
            }
        };
        return Awaiter{handle_.get()};
    }

private:
    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    detail::TaskHandle<promise_type> handle_;
};

// Owns started tasks. A task runs at once up to its first suspension; when the scope goes away
// (with the component that owns it) every unfinished task is destroyed where it waits, and the
// awaitables it waited on drop their wake-ups, so nothing resumes into an owner that is gone.
class TaskScope {
public:
    TaskScope() = default;
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;
    ~TaskScope() { cancel_all(); }

    void spawn(Task<void> task);
    void cancel_all();
    std::size_t running() const { return running_.size(); }

private:
    friend struct DetachedTask;
    std::unordered_set<void*> running_;
};

} // namespace vellora::framework
