#include <QApplication>

#include <gtest/gtest.h>

// Windows need a QApplication, not only the QGuiApplication of the rendering
// tests. The offscreen platform runs them without a display; a caller may
// choose another platform (xcb under Xvfb, for screenshots).
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
