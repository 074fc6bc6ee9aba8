#include <QCoreApplication>

#include <gtest/gtest.h>

// The layer hands every CAPI message to the thread that runs the event loop:
// the tests are that thread.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
