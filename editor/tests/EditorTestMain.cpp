// The editor's tests share one Qt application, made on the test thread as the program makes it.

#include "platform/mfc/App.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    mfc::SaveProgramArguments(argc, argv);
    if (!mfc::AfxWinInit(argc, argv)) {
        return 1;
    }
    return RUN_ALL_TESTS();
}
