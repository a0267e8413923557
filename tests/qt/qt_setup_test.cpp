// The toolkit as the widget tests use it: the offscreen platform draws real widgets with real
// fonts, widgets take synthetic input, and grabs land as PNG files a person can look at.
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest>

#include "tests/qt/qt_test_support.h"

class QtSetupTest : public QObject {
    Q_OBJECT

private slots:
    void runsOnTheOffscreenPlatform() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    }

    void measuresTextWithARealFont() {
        QFontMetrics metrics(QApplication::font());
        QVERIFY(metrics.height() > 5);
        // Proportional text: a wide letter is wider than a narrow one.
        QVERIFY(metrics.horizontalAdvance(QStringLiteral("WWWW")) >
                metrics.horizontalAdvance(QStringLiteral("iiii")));
    }

    void widgetsTakeSyntheticInput() {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* check = new QCheckBox(QStringLiteral("Include normals"));
        auto* edit = new QLineEdit;
        layout->addWidget(check);
        layout->addWidget(edit);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(4, check->height() / 2));
        QVERIFY(check->isChecked());
        QTest::keyClicks(edit, QStringLiteral("1.5"));
        QCOMPARE(edit->text(), QStringLiteral("1.5"));
    }

    void grabsWindowsToPng() {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(new QLabel(QStringLiteral("Text a person can read")));
        window.resize(240, 60);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QImage image = qt_test_support::grabToPng(window, QStringLiteral("qt_setup"));
        QCOMPARE(image.size(), window.size() * window.devicePixelRatio());
        QVERIFY(qt_test_support::distinctColours(image) > 4); // drawn text, not a blank window
        QImage saved(QStringLiteral(KOVALT_SCREENSHOT_DIR "/qt_setup.png"));
        QCOMPARE(saved.size(), image.size());
    }
};

QTEST_MAIN(QtSetupTest)
#include "qt_setup_test.moc"
