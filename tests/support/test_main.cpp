#include "framework/executor.h"
#include "framework/manual_executor.h"

#include <gtest/gtest.h>

// Every test program runs its tasks on a manual executor with a virtual clock; the thread that
// runs main() is the main thread.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    vellora::framework::ManualExecutor executor;
    vellora::framework::set_main_executor(&executor);
    return RUN_ALL_TESTS();
}
