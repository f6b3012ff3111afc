// Real keys, clicks and wheel notches on the channel fields of the connected window: only a
// value the user chose and committed reaches the device.

#include "panel_in_x.h"

#include <QLineEdit>
#include <QWidget>

#include <string>
#include <vector>

using Lines = std::vector<std::string>;

// Retyping 2500 V as 2400 at 150 ms a key sent 2 V, 24 V and 240 V on the way.
TEST_F(PanelInX, AHalfTypedNumberNeverReachesTheDevice) {
    ASSERT_NO_FATAL_FAILURE(click(fields_of(*window)[0]));
    ASSERT_NO_FATAL_FAILURE(keys("ctrl+a 2 5 0 0 Return"));
    ASSERT_EQ(wait_for_last("KZSIM SET01 2500.000000", 1), Lines{"KZSIM SET01 2500.000000"});

    const std::size_t before = sim.lines().size();
    ASSERT_NO_FATAL_FAILURE(keys("ctrl+a"));
    ASSERT_NO_FATAL_FAILURE(type("2400", 150)); // ticks pass between the keys
    ASSERT_NO_FATAL_FAILURE(wait_ticks(2));
    EXPECT_EQ(sim.lines().size(), before);
    EXPECT_EQ(fields_of(*window)[0]->text(), "2400V");

    ASSERT_NO_FATAL_FAILURE(keys("Return"));
    EXPECT_EQ(wait_for_last("KZSIM SET01 2400.000000", before), Lines{"KZSIM SET01 2400.000000"});
}

// 250.00 V, Ctrl+A, Down sent -750 V.
TEST_F(PanelInX, CtrlAThenDownStepsTheSmallestDigit) {
    ASSERT_NO_FATAL_FAILURE(click(fields_of(*window)[1]));
    ASSERT_NO_FATAL_FAILURE(keys("ctrl+a 2 5 0 Tab"));
    ASSERT_EQ(wait_for_last("KZSIM SET02 250.000000", 1), Lines{"KZSIM SET02 250.000000"});

    ASSERT_NO_FATAL_FAILURE(click(fields_of(*window)[1]));
    const std::size_t before = sim.lines().size();
    ASSERT_NO_FATAL_FAILURE(keys("ctrl+a Down"));
    EXPECT_EQ(wait_for_last("KZSIM SET02 249.990000", before), Lines{"KZSIM SET02 249.990000"});
}

// ".25" with the cursor behind the 5: a wheel notch went to 0.35 V, the Up key to 0.26 V.
TEST_F(PanelInX, AWheelNotchOnTypedTextStepsAsTheArrowKeyDoes) {
    ASSERT_NO_FATAL_FAILURE(click(fields_of(*window)[2]));
    ASSERT_NO_FATAL_FAILURE(keys("ctrl+a period 2 5"));
    ASSERT_NO_FATAL_FAILURE(wait_ticks(2));
    ASSERT_EQ(sim.lines(), Lines{"IDN"});
    ASSERT_NO_FATAL_FAILURE(click(fields_of(*window)[2], 4)); // the pointer is still over it
    EXPECT_EQ(wait_for_last("KZSIM SET03 0.260000", 1), Lines{"KZSIM SET03 0.260000"});
    EXPECT_EQ(fields_of(*window)[2]->text(), "0.26V");
}

// Going to another program leaves typed text as it is, not sent; back in the window, Enter
// sends it.
TEST_F(PanelInX, AnotherProgramTakingTheFocusSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(click(fields_of(*window)[3]));
    ASSERT_NO_FATAL_FAILURE(keys("ctrl+a 2 4 0 0"));

    QWidget other_program;
    other_program.resize(200, 100);
    other_program.move(900, 600);
    other_program.show();
    ASSERT_NO_FATAL_FAILURE(
        send({"windowfocus", "--sync", QString::number(other_program.winId())}));
    ASSERT_NO_FATAL_FAILURE(wait_ticks(2));
    EXPECT_FALSE(window->isActiveWindow());
    EXPECT_EQ(sim.lines(), Lines{"IDN"});
    EXPECT_EQ(fields_of(*window)[3]->text(), "2400V");

    ASSERT_NO_FATAL_FAILURE(send({"windowfocus", "--sync", QString::number(window->winId())}));
    ASSERT_NO_FATAL_FAILURE(keys("Return"));
    EXPECT_EQ(wait_for_last("KZSIM SET04 2400.000000", 1), Lines{"KZSIM SET04 2400.000000"});
}
