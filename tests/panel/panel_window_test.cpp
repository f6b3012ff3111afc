// Connecting, identifying and disconnecting, against the simulated device on a pty.
#include "panel_test_support.h"

#include <command_set.h>
#include <device_model.h>
#include <serial_port.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using rail::sim::DeviceConfig;
using rail::sim::DeviceModel;
using rail::sim::Misbehaviour;
using rail::sim::PtySimulator;
using rail::sim::Reply;

namespace {

// The look expected both at start-up and after a disconnect. Comparing with it as a whole also
// catches a leftover that a test would not think to check, such as a timer still running.
WindowLook disconnected_look() {
    return {"Connect",    "Disconnected",
            "color: red", true,
            false,        std::vector<FieldLook>(PanelWindow::channel_count, locked_field)};
}

// True when nobody holds the port: another program could open it now.
bool port_is_free(const PtySimulator& sim) {
    rail::SerialPort other;
    // The probe is an actual open: an OpenError counts as the port being held, while any other
    // exception passes through and fails the test.
    try {
        other.open(sim.port_name());
        return true;
    } catch (const rail::OpenError&) {
        return false;
    }
}

} // namespace

TEST(PanelWindowStart, ShowsTheChoosersTheStatusAndSixteenLockedFieldsInThreeColumns) {
    PanelWindow window;
    EXPECT_EQ(look_of(window), disconnected_look());
    EXPECT_TRUE(window.windowTitle().isEmpty());
    // Nothing has been identified yet; after a disconnect, by contrast, the last identification is
    // kept.
    EXPECT_TRUE(window.session().IDN().empty());
    for (double value : remembered_values(window))
        EXPECT_EQ(value, 0.0);

    QStringList rates;
    for (int i = 0; i < baudrate_chooser(window)->count(); ++i)
        rates << baudrate_chooser(window)->itemText(i);
    EXPECT_EQ(rates, QStringList({"9600", "19200", "115200", "230400", "1000000"}));
    EXPECT_EQ(baudrate_chooser(window)->currentText(), "115200");
    EXPECT_TRUE(baudrate_chooser(window)->isEditable());
    EXPECT_TRUE(port_chooser(window)->isEditable());
    for (const CustomSpinBox* field : fields_of(window))
        EXPECT_EQ(field->text(), "0.0V");

    // Column 1 top to bottom; a stretch stands between the status and the logo.
    QLayout* col1 = layout_holding(connect_button(window));
    // An ASSERT, because itemAt() returns null past the end and the lines below dereference its
    // result.
    ASSERT_EQ(col1->count(), 8);
    // A spacer has no widget and qobject_cast takes null, so any item that is not a label yields a
    // text that matches no expected caption.
    auto label_text = [](QLayoutItem* item) {
        auto* label = qobject_cast<QLabel*>(item->widget());
        return label ? label->text() : QString("<not a label>");
    };
    EXPECT_EQ(label_text(col1->itemAt(0)), "Serial Port \n(USB device)");
    EXPECT_EQ(col1->itemAt(1)->widget(), port_chooser(window));
    EXPECT_EQ(label_text(col1->itemAt(2)), "Baudrate");
    EXPECT_EQ(col1->itemAt(3)->widget(), baudrate_chooser(window));
    EXPECT_EQ(col1->itemAt(4)->widget(), connect_button(window));
    EXPECT_EQ(col1->itemAt(5)->widget(), status_label(window));
    // A stretch in a box layout is stored as a spacer item, which has neither a widget nor a
    // layout.
    EXPECT_NE(col1->itemAt(6)->spacerItem(), nullptr);
    EXPECT_EQ(col1->itemAt(7)->widget(), logo_label(window));

    // Ch1..Ch8 in column 2, Ch9..Ch16 in column 3, each label above its field.
    for (int i = 0; i < PanelWindow::channel_count; ++i) {
        // The column is found from its first field, Ch1 or Ch9, and each channel takes two places
        // in it. For i = 9 (Ch10) that is the second column with row 2 * (9 % 8) = 2: the label at
        // 2, the field at 3.
        QLayout* column =
            i < 8 ? layout_holding(fields_of(window)[0]) : layout_holding(fields_of(window)[8]);
        const int row = 2 * (i % 8);
        ASSERT_EQ(column->count(), 16);
        EXPECT_EQ(label_text(column->itemAt(row)), "Ch" + QString::number(i + 1));
        EXPECT_EQ(column->itemAt(row + 1)->widget(), fields_of(window)[i]);
    }
}

TEST(PanelWindowStart, PressingThePortChooserRefillsItWithThePortsPresentNow) {
    PanelWindow window;
    port_chooser(window)->clear();
    // A stale entry that the refill must remove; had the list been left as it was, this name would
    // show up in the comparison.
    port_chooser(window)->addItem("/dev/ttyGONE0");

    QStyleOptionComboBox option;
    option.initFrom(port_chooser(window));
    // The style places the arrow differently for editable boxes, so the option has to say which
    // kind this is before the rectangle is asked for.
    option.editable = true;
    const QPoint arrow = port_chooser(window)
                             ->style()
                             ->subControlRect(QStyle::CC_ComboBox, &option,
                                              QStyle::SC_ComboBoxArrow, port_chooser(window))
                             .center();
    QMouseEvent press(QEvent::MouseButtonPress, arrow, port_chooser(window)->mapToGlobal(arrow),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // Sent straight to the chooser and handled before the call returns. The popup that a press
    // opens is closed again so that it does not stay over the rest of the test.
    QApplication::sendEvent(port_chooser(window), &press);
    port_chooser(window)->hidePopup();

    QStringList shown;
    for (int i = 0; i < port_chooser(window)->count(); ++i)
        shown << port_chooser(window)->itemText(i);
    QStringList present; // listed only, never opened
    // The expected names come from a second listing made right after the press, since the ports
    // differ from machine to machine; the list may well be empty.
    for (const std::string& name : window.session().list_ports())
        present << QString::fromStdString(name);
    EXPECT_EQ(shown, present);
}

// Typing a port name: whatever the list holds, Connect opens exactly the typed text.
struct TypedPortCase {
    const char* name;
    std::vector<std::string> listed; // "{sim}" stands for the simulator's path
    std::string typed;               // likewise
    bool enter;                      // Enter pressed after typing
};
void PrintTo(const TypedPortCase& c, std::ostream* out) {
    *out << c.name;
}

class PanelWindowTypedPort : public testing::TestWithParam<TypedPortCase> {
  protected:
    // The simulator's path is known only once it runs, long after the parameters were built, hence
    // the placeholder. Only the first one is replaced, and 5 is its length: with the path
    // /dev/pts/7, "{sim}-gone" becomes "/dev/pts/7-gone".
    std::string expand(std::string text) const {
        if (const auto at = text.find("{sim}"); at != std::string::npos)
            text.replace(at, 5, sim.port_name());
        return text;
    }
    std::vector<std::string> items() const {
        std::vector<std::string> names;
        for (int i = 0; i < port_chooser(window)->count(); ++i)
            names.push_back(port_chooser(window)->itemText(i).toStdString());
        return names;
    }

    // Declared before the window, so it is destroyed after it and the window never outlives the
    // device it may be connected to.
    PtySimulator sim;
    PanelWindow window;
};

// The name is typed with real key events rather than set as text, because completion acts on
// typing. Whether the port should open follows from the typed name alone; the listed names are
// there to tempt the chooser into taking another.
TEST_P(PanelWindowTypedPort, ConnectOpensExactlyTheTypedName) {
    const TypedPortCase& port = GetParam();
    // Names that exist nowhere, or the simulator: nothing here may open a real port.
    std::vector<std::string> listed;
    for (const std::string& name : port.listed)
        listed.push_back(expand(name));
    const std::string typed = expand(port.typed);
    port_chooser(window)->clear();
    for (const std::string& name : listed)
        port_chooser(window)->addItem(QString::fromStdString(name));

    window.show();
    // Key presses need a window that is really on display, so the test stops here if it never
    // appears.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    port_chooser(window)->setFocus();
    // Selects the text already there, so the first typed character replaces it instead of being
    // added to it.
    QTest::keyClick(port_chooser(window), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(port_chooser(window), QString::fromStdString(typed));

    testing::internal::CaptureStderr();
    if (port.enter) // Enter in the chooser presses Connect
        QTest::keyClick(port_chooser(window), Qt::Key_Return);
    else
        connect_button(window)->click();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(port_chooser(window)->currentText().toStdString(), typed);
    EXPECT_EQ(items(), listed); // the typed text was not added to the list
    // Only the simulator's own path can connect; every other typed name lies under /nonexistent
    // and must fail to open.
    if (typed == sim.port_name()) {
        EXPECT_EQ(sim.raw(), "IDN\r");
        EXPECT_EQ(connect_button(window)->text().toStdString(), "Disconnect") << errors;
    } else {
        // The closing quote pins the whole name: had the chooser completed ttyUSB1 to ttyUSB10,
        // the message would hold "ttyUSB10':" and this search would fail.
        EXPECT_NE(errors.find("Cannot open '" + typed + "':"), std::string::npos) << errors;
        EXPECT_EQ(sim.raw(), "");
        EXPECT_EQ(connect_button(window)->text().toStdString(), "Connect");
    }
}

// The listed names are either longer than the typed one, equal but for upper case, or unrelated.
// The first two would be picked by a completion that takes prefixes or ignores case; the last
// shows whether Enter adds the typed text to the list.
INSTANTIATE_TEST_SUITE_P(
    Names, PanelWindowTypedPort,
    testing::Values(TypedPortCase{"ALongerListedNameIsNotCompleted",
                                  {"/nonexistent/ttyUSB10"},
                                  "/nonexistent/ttyUSB1",
                                  false},
                    TypedPortCase{"EnterDoesNotCompleteEither",
                                  {"/nonexistent/ttyACM0", "/nonexistent/ttyUSB10"},
                                  "/nonexistent/ttyUSB1",
                                  true},
                    TypedPortCase{"EnterDoesNotAddTheName",
                                  {"/nonexistent/ttyACM0"},
                                  "/nonexistent/ttyUSB1",
                                  true},
                    TypedPortCase{"AListedNameInAnotherCaseIsNotTaken",
                                  {"/NONEXISTENT/TTYUSB1"},
                                  "/nonexistent/ttyUSB1",
                                  true},
                    TypedPortCase{"TheDevicePathIsNotCompletedToALongerListedOne",
                                  {"{sim}-gone", "/nonexistent/ttyUSB0"},
                                  "{sim}",
                                  false},
                    TypedPortCase{"TheDevicePathWithEnter", {"{sim}-gone"}, "{sim}", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The range and decimals are written out for each device instead of being computed from its
// configuration, so the test does not repeat the window's own arithmetic.
struct DeviceCase {
    const char* name;
    DeviceConfig config;
    double minimum;
    double maximum;
    int decimals;
};
void PrintTo(const DeviceCase& c, std::ostream* out) {
    *out << c.name;
}

class PanelWindowConnect : public testing::TestWithParam<DeviceCase> {};

// One comparison covers the whole window after a successful connect: caption, status, locked
// choosers, running timer and each of the sixteen fields.
TEST_P(PanelWindowConnect, ShapesTheFieldsAfterTheIdentification) {
    const DeviceCase& device = GetParam();
    PtySimulator sim(device.config);
    PanelWindow window;
    click_connect(window, sim);

    // Starts with sixteen locked fields and opens only as many as the device has: with 8 channels,
    // Ch9 to Ch16 must stay locked.
    std::vector<FieldLook> fields(PanelWindow::channel_count, locked_field);
    for (int i = 0; i < device.config.channels; ++i)
        fields[i] = {device.minimum, device.maximum, 0, device.decimals, true};
    const std::string identification = DeviceModel(device.config).identification();
    EXPECT_EQ(look_of(window), (WindowLook{"Disconnect", QString::fromStdString(identification),
                                           "color: green", false, true, fields}));
    EXPECT_EQ(tick_timer(window)->interval(), PanelWindow::tick_ms);
    EXPECT_EQ(window.session().IDN(), identification);
    // Connecting asks for the identification and sends no set-point. No wait is needed, since the
    // simulator must have read the line to answer it.
    EXPECT_EQ(sim.raw(), "IDN\r");
    EXPECT_TRUE(window.session().port_open());
}

// The expected decimals give six significant digits at full scale: 3000 has four before the point
// and two after, 500 has three and three, 1e5 has six and none. The minimum is 0 for a unipolar
// device and minus the full scale for a bipolar one.
INSTANTIATE_TEST_SUITE_P(
    Devices, PanelWindowConnect,
    testing::Values(
        DeviceCase{"Unipolar3kV8Channels", {"KZHV", 3000, 8, true}, 0, 3000, 2},
        DeviceCase{"Bipolar500V16Channels", {"KZSIM", 500, 16, false}, -500, 500, 3},
        DeviceCase{"Bipolar60VOneChannel", {"KZ1", 60, 1, false}, -60, 60, 4},
        // The range must not be rounded to the one decimal the field had before.
        DeviceCase{"OddFullScaleKeepsItsDigits", {"KZLV", 1.23456, 4, true}, 0, 1.23456, 5},
        // The set-point command carries six decimals, so the field shows no more.
        DeviceCase{"FiftyMillivoltsHasSixDecimals", {"KZMV", 0.05, 2, false}, -0.05, 0.05, 6},
        DeviceCase{"HundredKilovoltsHasNoDecimals", {"KZX", 1e5, 2, true}, 0, 1e5, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PanelWindowConnectRetry, ASecondIdentificationAttemptCanSucceed) {
    // Declared before the simulator, whose responder holds a reference to it, so that it is
    // destroyed later.
    std::atomic<int> asked{0};
    PtySimulator sim([&asked](const std::string&) {
        // The first answer has a word where the full scale should be and is turned down; the
        // second is valid, so the window must connect without another click.
        return ++asked == 1 ? Reply{"KZSIM five hundred b\r"} : Reply{"KZSIM 500 16 b\r"};
    });
    PanelWindow window;
    click_connect(window, sim);

    EXPECT_EQ(sim.raw(), "IDN\rIDN\r");
    EXPECT_EQ(connect_button(window)->text(), "Disconnect");
    EXPECT_EQ(status_label(window)->text(), "KZSIM 500 16 b");
}

struct FailedIdentificationCase {
    const char* name;
    Reply reply;
};
void PrintTo(const FailedIdentificationCase& c, std::ostream* out) {
    *out << c.name;
}

class PanelWindowIdentificationFails : public testing::TestWithParam<FailedIdentificationCase> {};

// An answer that cannot be understood is asked for once more and then given up, unlike a readable
// answer from an unsupported device, which is refused at once.
TEST_P(PanelWindowIdentificationFails, AfterTwoAttemptsTheWindowIsUnchangedAndThePortFree) {
    const Reply reply = GetParam().reply;
    PtySimulator sim([reply](const std::string&) { return reply; });
    PanelWindow window;
    // Taken from the window itself, so the test demands that nothing changed, whatever the
    // start-up look is.
    const WindowLook before = look_of(window);

    testing::internal::CaptureStderr();
    click_connect(window, sim);
    const std::string errors = testing::internal::GetCapturedStderr();

    // After a garbled answer the second attempt may end before the simulator read its IDN.
    sim.wait_for_lines(2);
    // Gives a mistaken third attempt 50 ms to show up. The result is not looked at here; the exact
    // comparison of the bytes below decides.
    sim.wait_for_lines(3, std::chrono::milliseconds(50));
    EXPECT_EQ(sim.raw(), "IDN\rIDN\r");
    EXPECT_EQ(look_of(window), before);
    EXPECT_NE(errors.find(sim.port_name()), std::string::npos) << errors;
    // Checked from both sides: the session says it has no port open, and another open of the same
    // port succeeds.
    EXPECT_FALSE(window.session().port_open());
    EXPECT_TRUE(port_is_free(sim));
}

// Each answer is wrong in its own way: none at all, too few words, a word where a number belongs,
// and one with valid numbers whose last word is a byte outside ASCII.
INSTANTIATE_TEST_SUITE_P(
    Answers, PanelWindowIdentificationFails,
    testing::Values(FailedIdentificationCase{"Silent", Reply{""}},
                    FailedIdentificationCase{"FewerThanThreeWords", Reply{"KZSIM 500\r"}},
                    FailedIdentificationCase{"WordsThatAreNotNumbers", Reply{"KZSIM x 16 b\r"}},
                    FailedIdentificationCase{"ByteAboveAscii", Reply{"KZSIM 500 16 \xB5\r"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed connect must leave nothing behind that blocks the next one.
TEST(PanelWindowSilentDevice, ANewClickTriesAgain) {
    PtySimulator sim([](const std::string&) { return Reply{""}; });
    PanelWindow window;
    testing::internal::CaptureStderr();
    click_connect(window, sim);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(connect_button(window)->text(), "Connect");

    // Drops the lines of the failed attempts, so the comparison below sees only what the second
    // click sent.
    sim.clear();
    sim.set_responder(answering("KZSIM 500 16 b"));
    // The port and rate need no retyping, because a failed connect leaves the choosers' texts
    // alone.
    connect_button(window)->click();
    EXPECT_EQ(sim.raw(), "IDN\r");
    EXPECT_EQ(connect_button(window)->text(), "Disconnect");
    EXPECT_EQ(status_label(window)->text(), "KZSIM 500 16 b");
}

struct UnsupportedCase {
    const char* name;
    const char* answer;
    const char* named_value; // what the status label must say
};
void PrintTo(const UnsupportedCase& c, std::ostream* out) {
    *out << c.name;
}

class PanelWindowUnsupportedDevice : public testing::TestWithParam<UnsupportedCase> {};

// The answer is well formed but describes a device the window cannot drive, so asking again would
// not help: one request, then the reason on the label and the port released.
TEST_P(PanelWindowUnsupportedDevice, IsRefusedWithTheReasonAndReleased) {
    const UnsupportedCase& device = GetParam();
    PtySimulator sim(answering(device.answer));
    PanelWindow window;

    testing::internal::CaptureStderr();
    click_connect(window, sim);
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_EQ(sim.raw(), "IDN\r"); // no second attempt, nothing else sent
    const WindowLook look = look_of(window);
    EXPECT_TRUE(look.status.contains(device.named_value)) << look.status.toStdString();
    EXPECT_TRUE(look.status.contains("not supported")) << look.status.toStdString();
    WindowLook expected = disconnected_look();
    // The status has been checked by its parts above, so it is copied into the expected look; the
    // comparison then covers all the rest, including the red style and the locked fields.
    expected.status = look.status;
    EXPECT_EQ(look, expected);
    EXPECT_NE(errors.find(device.answer), std::string::npos) << errors;
    EXPECT_FALSE(window.session().port_open());
    EXPECT_TRUE(port_is_free(sim));

    // A tick run by hand after the refusal must send nothing to the device.
    window.refresh_voltage();
    EXPECT_EQ(sim.raw(), "IDN\r");
}

// The channel counts lie on both sides of the possible 1 to 16. Both "inf" and "nan" can be read
// as numbers, so the range check has to catch them; nan is the tricky one, as every ordering
// comparison with it is false and a test for "0 or less" lets it pass.
INSTANTIATE_TEST_SUITE_P(
    Answers, PanelWindowUnsupportedDevice,
    testing::Values(UnsupportedCase{"TwentyChannels", "KZBIG 500 20 b", "20 channels"},
                    UnsupportedCase{"NoChannels", "KZSIM 500 0 b", "0 channels"},
                    UnsupportedCase{"NegativeChannels", "KZSIM 500 -3 u", "-3 channels"},
                    UnsupportedCase{"ZeroFullScale", "KZSIM 0 16 b", "full scale 0 V"},
                    UnsupportedCase{"NegativeFullScale", "KZSIM -500 16 b", "full scale -500 V"},
                    UnsupportedCase{"InfiniteFullScale", "KZSIM inf 16 b", "full scale inf V"},
                    UnsupportedCase{"NanFullScale", "KZSIM nan 16 u", "full scale nan V"}),
    [](const auto& info) { return std::string(info.param.name); });

// A refusal stays on the label while a Connect to another port fails on standard error only:
// the label names the port it speaks of, so it does not read as if it concerned the new one.
TEST(PanelWindowUnsupportedDevice, TheRefusalNamesItsPortAndStaysTrueAfterAnotherPortFails) {
    PtySimulator sim(answering("KZBIG 500 24 b"));
    PanelWindow window;
    testing::internal::CaptureStderr();
    click_connect(window, sim);
    // Kept before the second connect, so that the label can be compared with the text it had
    // before that attempt.
    const QString refusal = status_label(window)->text();
    click_connect(window, "/nonexistent/ttyUSB9");
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_EQ(refusal.toStdString(),
              "Device on " + sim.port_name() + " not supported:\n24 channels (1 to 16 possible)");
    EXPECT_NE(errors.find("Cannot open"), std::string::npos) << errors;
    EXPECT_NE(errors.find("/nonexistent/ttyUSB9"), std::string::npos) << errors;
    WindowLook expected = disconnected_look();
    expected.status = refusal; // unchanged by the failed open
    EXPECT_EQ(look_of(window), expected);
}

// Uses the first and the last channel, so that a reset or a memory that misses either end of the
// range shows.
TEST(PanelWindowDisconnect, ResetsTheFieldsKeepsTheRememberedValuesAndCanReconnect) {
    PtySimulator sim;
    PanelWindow window;
    click_connect(window, sim);
    fields_of(window)[0]->setValue(12.5);
    fields_of(window)[15]->setValue(-3);
    // Sends the two values now, without waiting for the timer, so that the session has something
    // to remember.
    window.refresh_voltage();
    const auto remembered = remembered_values(window);
    const std::string idn = window.session().IDN();

    connect_button(window)->click();
    EXPECT_EQ(look_of(window), disconnected_look());
    EXPECT_FALSE(window.session().port_open());
    EXPECT_TRUE(port_is_free(sim));
    EXPECT_EQ(window.session().IDN(), idn);
    EXPECT_EQ(remembered_values(window), remembered);
    // Guards the comparison above, which would also hold if nothing had been remembered at all.
    EXPECT_EQ(remembered[0], 12.5);

    sim.clear();
    connect_button(window)->click();
    // Reconnecting sends the identification request alone; the remembered 12.5 and -3 are not sent
    // again by the connect itself.
    EXPECT_EQ(sim.raw(), "IDN\r");
    EXPECT_EQ(connect_button(window)->text(), "Disconnect");
    // The disconnect had locked the field at 0 to 0, so 500 shows that the range was set anew.
    EXPECT_EQ(fields_of(window)[0]->maximum(), 500);
}

// A status text far longer than a window: the window stays on the screen, the label's text
// stays the whole text, and so does the tooltip of a label that cannot show all of it.
struct StatusTextCase {
    const char* name;
    std::string text;
    bool fits; // shown whole, so no tooltip is needed
};
void PrintTo(const StatusTextCase& c, std::ostream* out) {
    *out << c.name;
}

// The length is that of the piece times the count: " word" has 5 characters, so 12000 of them make
// 60000. A count of 0 gives an empty text.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Holds no simulator, because most of these tests set the label's text directly; one that needs a
// device makes its own.
class PanelWindowStatusText : public testing::TestWithParam<StatusTextCase> {
  protected:
    // Shows the window; false when it never appeared.
    bool show() {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }

    // What a user reads on hovering the status label, empty when no tooltip shows.
    QString hover_status() { return hover(status_label(window)); }

    void expect_within_screen() const {
        // The available area leaves out panels and docks, and the frame geometry includes the
        // title bar, so the comparison is about what the user can really see.
        const QRect screen = window.screen()->availableGeometry();
        EXPECT_LE(window.frameGeometry().width(), screen.width());
        EXPECT_LE(window.frameGeometry().height(), screen.height());
        // The minimum size is checked too: a window could be shown small enough and still have a
        // layout that demands more width than the screen has.
        EXPECT_LE(window.minimumSizeHint().width(), screen.width());
    }

    PanelWindow window;
};

TEST_P(PanelWindowStatusText, TheWindowStaysOnTheScreen) {
    const StatusTextCase& status = GetParam();
    const QString text = QString::fromStdString(status.text);
    // Set before the window is shown, so its very first size already has to cope with the text.
    status_label(window)->setText(text);
    ASSERT_TRUE(show());

    expect_within_screen();
    EXPECT_EQ(status_label(window)->text(), text);
    const QString tip = hover_status();
    // A text that fits must need no tooltip, and the label must be at least as wide as its widest
    // line. For the others the tooltip has to hold the whole text; line breaks are removed on both
    // sides because the tooltip may add its own.
    if (status.fits) {
        EXPECT_EQ(tip, QString());
        const QFontMetrics metrics(status_label(window)->font());
        for (const QString& line : text.split('\n'))
            EXPECT_GE(status_label(window)->contentsRect().width(), metrics.horizontalAdvance(line))
                << line.toStdString();
    } else {
        // Long lines may be broken in the tooltip, but no character is left out.
        EXPECT_EQ(QString(tip).remove('\n').toStdString(),
                  QString(text).remove('\n').toStdString());
    }
}

// The long texts strain different directions: one unbroken word pushes the width, many words can
// wrap into a great height, and 12000 line breaks make 12001 lines even without wrapping.
INSTANTIATE_TEST_SUITE_P(
    Texts, PanelWindowStatusText,
    testing::Values(
        StatusTextCase{"Identification", "KZSIM 500 16 b", true},
        StatusTextCase{"RefusalOnTwoLines",
                       "Device not supported:\nfull scale -500 V (must be a number above 0 V)",
                       true},
        StatusTextCase{"OneKilobyteWord", "KZ" + std::string(1000, 'X') + " 500 16 b", false},
        StatusTextCase{"SixtyKilobyteWord", "KZ" + std::string(60000, 'X') + " 500 16 b", false},
        StatusTextCase{"SixtyKilobytesOfWords", "KZSIM" + repeated(" word", 12000) + " 500 16 b",
                       false},
        StatusTextCase{"SixtyKilobytesOfLines", "KZSIM" + repeated("\nline", 12000) + " 500 16 b",
                       false},
        // The tooltip shows an answer that looks like markup as it stands.
        StatusTextCase{"MarkupInALongAnswer",
                       "<b>KZ" + std::string(1000, 'X') + "</b> <i>500</i> 16 b", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Takes the long text through a real connect instead of setting the label. It borrows the fixture
// without a parameter, so GetParam() must not be called here.
TEST_F(PanelWindowStatusText, AKilobyteIdentificationIsShownWithinTheScreen) {
    const std::string answer = "KZ" + std::string(1000, 'X') + " 500 16 b";
    PtySimulator sim(answering(answer));
    click_connect(window, sim);
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    ASSERT_TRUE(show());

    expect_within_screen();
    EXPECT_EQ(status_label(window)->text().toStdString(), answer);
    // The answer itself has no line break, so each one removed here was added by the tooltip.
    EXPECT_TRUE(hover_status().remove('\n').toStdString() == answer);
}

struct OpenFailureCase {
    const char* name;
    const char* port; // nullptr: the simulator's
    const char* baudrate;
    const char* reported;
};
void PrintTo(const OpenFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class PanelWindowOpenFails : public testing::TestWithParam<OpenFailureCase> {};

// The window reports such a failure on standard error only, so the look before and after must be
// equal, status label included.
TEST_P(PanelWindowOpenFails, ReportsOnStderrAndLeavesTheWindowUnchanged) {
    const OpenFailureCase& failure = GetParam();
    PtySimulator sim;
    PanelWindow window;
    const WindowLook before = look_of(window);

    // The baud rate cases use the simulator's port, which exists and can be opened, so the rate is
    // the only thing left that can fail.
    port_chooser(window)->setEditText(failure.port ? QString(failure.port)
                                                   : QString::fromStdString(sim.port_name()));
    baudrate_chooser(window)->setEditText(failure.baudrate);
    testing::internal::CaptureStderr();
    connect_button(window)->click();
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_NE(errors.find(failure.reported), std::string::npos) << errors;
    EXPECT_EQ(look_of(window), before);
    EXPECT_FALSE(window.session().port_open());
    // Nothing reached the device, not even an identification request.
    EXPECT_EQ(sim.raw(), "");
}

// The rates fail at two different checks: "fast" and "9600.5" are not whole numbers, and the
// latter must not be cut to 9600, while 0 is a whole number and is refused as a rate.
INSTANTIATE_TEST_SUITE_P(
    Causes, PanelWindowOpenFails,
    testing::Values(
        OpenFailureCase{"NoSuchPort", "/nonexistent/ttyRAIL0", "115200", "no such port"},
        OpenFailureCase{"EmptyPortName", "", "115200", "no port name"},
        OpenFailureCase{"BaudRateNotANumber", nullptr, "fast", "\"fast\" is not a whole number"},
        OpenFailureCase{"BaudRateWithDecimals", nullptr, "9600.5", "not a whole number"},
        OpenFailureCase{"BaudRateZero", nullptr, "0", "0 is not a baud rate"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PanelWindowBaudRate, ATypedRateNotInTheListIsUsed) {
    PtySimulator sim;
    PanelWindow window;
    // Makes sure the rate really is missing from the list; if it were added one day, this test
    // would no longer show what it is meant to.
    ASSERT_EQ(baudrate_chooser(window)->findText("250000"), -1);
    click_connect(window, sim, "250000");
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    // Read back from the tty and not from the window, so it proves that the typed rate reached the
    // line. On Linux 250000 has no termios speed constant, so it cannot be set the way 115200 can.
    EXPECT_EQ(line_speed(sim.port_name()), 250000);
}
