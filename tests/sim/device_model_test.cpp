// The simulated device must answer as the programs expect a real one to, or every test built
// on it proves nothing.
#include "device_model.h"

#include <gtest/gtest.h>

#include <string>

using rail::sim::DeviceConfig;
using rail::sim::DeviceModel;
using rail::sim::Misbehaviour;

namespace {

const std::string ack = "\x06\r";
const std::string nak = "\x15\r";

struct Exchange {
    const char* line;
    std::string answer;
};

} // namespace

TEST(DeviceModel, AnswersLikeAUnipolarDevice) {
    DeviceModel device(DeviceConfig{"HV8", 3000, 8, true});
    const Exchange exchanges[] = {
        {"IDN", "HV8 3000 8 u\r"},
        {"HV8 SET01 1500.25", ack},
        {"HV8 U01", "1500.250000\r"},
        {"HV8 SET08 3000", ack},     // full scale is allowed
        {"HV8 SET08 3000.001", nak}, // beyond full scale
        {"HV8 SET02 -1", nak},       // unipolar: no negative outputs
        {"HV8 SET09 1", nak},        // no channel 9 on an 8-channel device
        {"HV8 SET00 1", nak},        // channels count from 1
        {"HV8 SET1 1", nak},         // channel needs two digits
        {"HV8 SET03 1,5", nak},      // not a number
        {"HV8 SET03 nan", nak},      // not a finite number
        {"HV8 SET03", nak},          // value missing
        {"OTHER SET01 1", nak},      // addressed to another device
        {"HV8 U09", nak},
        {"hello", nak},
        {"", nak},
        {"HV8 U08", "3000.000000\r"},
        {"HV8 U01", "1500.250000\r"}, // failed commands left the set-point alone
    };
    for (const auto& [line, answer] : exchanges)
        EXPECT_EQ(device.respond(line).bytes, answer) << "line: " << line;
    EXPECT_DOUBLE_EQ(device.setpoint(1), 1500.25);
    EXPECT_DOUBLE_EQ(device.setpoint(2), 0);
}

TEST(DeviceModel, DefaultIsABipolar16Channel500VoltDevice) {
    DeviceModel device;
    EXPECT_EQ(device.respond("IDN").bytes, "KZSIM 500 16 b\r");
    EXPECT_EQ(device.respond("KZSIM SET16 -500.000000").bytes, ack);
    EXPECT_EQ(device.respond("KZSIM SET16 -500.1").bytes, nak);
    EXPECT_EQ(device.respond("KZSIM U16").bytes, "-500.000000\r");
}

TEST(DeviceModel, MisbehavesAsAsked) {
    using namespace std::chrono_literals;
    Misbehaviour late;
    late.delay = 400ms;
    EXPECT_EQ(DeviceModel({}, late).respond("IDN").delay, 400ms);

    Misbehaviour silent;
    silent.silent = true;
    EXPECT_EQ(DeviceModel({}, silent).respond("IDN").bytes, "");

    Misbehaviour no_cr;
    no_cr.drop_cr = true;
    EXPECT_EQ(DeviceModel({}, no_cr).respond("IDN").bytes, "KZSIM 500 16 b");

    Misbehaviour high;
    high.high_bytes = true;
    const std::string bytes = DeviceModel({}, high).respond("IDN").bytes;
    EXPECT_GT(static_cast<unsigned char>(bytes.at(0)), 0x7F);

    Misbehaviour hang;
    hang.hang_up_after = 2;
    DeviceModel device({}, hang);
    EXPECT_FALSE(device.respond("IDN").hang_up);
    const auto second = device.respond("IDN");
    EXPECT_TRUE(second.hang_up);
    EXPECT_EQ(second.bytes, "");
}

TEST(EscapeBytes, ShowsEveryByteReadably) {
    EXPECT_EQ(rail::sim::escape_bytes("OK\r"), "OK\\r");
    EXPECT_EQ(rail::sim::escape_bytes(std::string("\x06\r\n\\\xb5", 5)), "\\x06\\r\\n\\\\\\xb5");
}
