#pragma once

#include <thread>
#include <type_traits>
#include <utility>

namespace vellora::windows_testing {

// Runs `function` on a thread of its own and returns its result: the secret store refuses calls
// made on the main thread, as the program makes them from its blocking pool.
template <class Function>
std::invoke_result_t<Function&> off_main_thread(Function function)
{
    std::invoke_result_t<Function&> result{};
    std::thread([&] { result = function(); }).join();
    return result;
}

} // namespace vellora::windows_testing
