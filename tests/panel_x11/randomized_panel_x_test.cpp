// A few hundred random keys, clicks and wheel notches on the fields of a window connected to a
// 16-channel device, in bursts with a fixed seed. After each burst and two ticks, every field
// shows what the device last received for its channel (or says that its text is not sent),
// and no value ever reached the device that its field had not shown as committed.

#include "panel_in_x.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int bursts = 20;
constexpr unsigned seed = 24;

// A value as the set-point command carries it.
std::string as_sent(double volts) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", volts == 0 ? 0.0 : volts);
    return text;
}

// The keys a user presses in a field, the commit keys among them.
const std::vector<QString> random_keys = {
    "0",        "1",     "2",         "3",         "5",      "7",          "9",
    "period",   "comma", "minus",     "BackSpace", "Delete", "Left",       "Right",
    "Home",     "End",   "Up",        "Down",      "Prior",  "Next",       "Return",
    "KP_Enter", "Tab",   "shift+Tab", "Escape",    "ctrl+a", "shift+Home", "shift+End"};

QPoint step_button_centre(CustomSpinBox* field, QStyle::SubControl button) {
    QStyleOptionSpinBox option;
    option.initFrom(field);
    option.rect = field->rect();
    option.subControls = QStyle::SC_All;
    option.buttonSymbols = field->buttonSymbols();
    option.frame = field->hasFrame();
    return field->style()->subControlRect(QStyle::CC_SpinBox, &option, button, field).center();
}

class RandomUser {
  public:
    explicit RandomUser(PanelWindow& window) : window_(window), random_(seed) {}

    // One burst of 8 to 16 actions, as one chained xdotool command line.
    QStringList burst() {
        QStringList arguments;
        const int actions = pick(8, 16);
        for (int i = 0; i < actions; ++i)
            arguments += action();
        return arguments;
    }

  private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    QStringList action() {
        CustomSpinBox* field = fields_of(window_)[pick(0, PanelWindow::channel_count - 1)];
        const int kind = pick(0, 99);
        if (kind < 45) // a key, now and then slowly (a tick may pass in between)
            return {"key", "--delay", pick(0, 7) == 0 ? "320" : "20",
                    random_keys[pick(0, static_cast<int>(random_keys.size()) - 1)]};
        if (kind < 55) { // a number retyped, a key every 100 ms, committed or not
            QStringList retype{"key", "--delay", "100", "ctrl+a"};
            if (pick(0, 3) == 0)
                retype += "minus";
            for (int digits = pick(1, 4); digits > 0; --digits)
                retype += QString::number(pick(0, 9));
            if (pick(0, 2) == 0)
                retype += {"period", QString::number(pick(0, 9))};
            const QStringList ends = {"Return", "Tab", "Escape", "Up"};
            if (pick(0, 2) != 0)
                retype += ends[pick(0, static_cast<int>(ends.size()) - 1)];
            return retype;
        }
        if (kind < 68) { // a click into the text, anywhere
            QLineEdit* edit = field->findChild<QLineEdit*>();
            const QPoint at =
                edit->mapTo(field, QPoint(pick(0, edit->width() - 1), edit->height() / 2));
            return pointer_to(field, at) + QStringList{"click", "1"};
        }
        if (kind < 72) { // a triple click: the whole number selected
            return pointer_to(field, field->rect().center()) +
                   QStringList{"click", "--repeat", "3", "--delay", "60", "1"};
        }
        if (kind < 82) { // a step button
            const auto button = pick(0, 1) == 0 ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown;
            return pointer_to(field, step_button_centre(field, button)) + QStringList{"click", "1"};
        }
        if (kind < 96) { // a wheel notch over a field
            return pointer_to(field, field->rect().center()) +
                   QStringList{"click", pick(0, 1) == 0 ? "4" : "5"};
        }
        // A click on a channel's name, which takes no focus.
        QLabel* label = channel_labels(window_)[pick(0, PanelWindow::channel_count - 1)];
        return pointer_to(label, label->rect().center()) + QStringList{"click", "1"};
    }

    PanelWindow& window_;
    std::mt19937 random_;
};

} // namespace

TEST_F(PanelInX, RandomKeysClicksAndWheelNotchesSendOnlyCommittedValues) {
    // Out of the keys' reach, so that Enter and Space never meet Disconnect: the run stays
    // connected.
    connect_button(*window)->setFocusPolicy(Qt::NoFocus);

    // Every value each field has shown as committed: its text the value's own, not typed.
    std::array<std::set<std::string>, PanelWindow::channel_count> shown;
    const auto note_committed = [this, &shown] {
        for (int i = 0; i < PanelWindow::channel_count; ++i)
            if (!fields_of(*window)[i]->hasUncommittedText())
                shown[i].insert(as_sent(fields_of(*window)[i]->value()));
    };
    note_committed();
    for (CustomSpinBox* field : fields_of(*window))
        QObject::connect(field, &QDoubleSpinBox::valueChanged, note_committed);
    // After the poller's own handler: what it just sent was the value at the tick.
    QObject::connect(&*tick_timer(*window), &QTimer::timeout, note_committed);

    RandomUser user(*window);
    std::size_t seen = 0;
    std::map<int, std::string> last_received;
    for (int burst = 0; burst < bursts; ++burst) {
        const QStringList actions = user.burst();
        SCOPED_TRACE("burst " + std::to_string(burst) + ": " + actions.join(' ').toStdString());
        ASSERT_NO_FATAL_FAILURE(send(actions));
        ASSERT_NO_FATAL_FAILURE(wait_ticks(2));
        ASSERT_EQ(connect_button(*window)->text(), "Disconnect");

        const std::vector<std::string> lines = sim.lines();
        for (; seen < lines.size(); ++seen) {
            int channel = 0;
            char value[64] = {};
            if (std::sscanf(lines[seen].c_str(), "KZSIM SET%2d %63s", &channel, value) != 2)
                continue; // the identification
            ASSERT_GE(channel, 1);
            ASSERT_LE(channel, PanelWindow::channel_count);
            EXPECT_TRUE(shown[channel - 1].count(value) == 1)
                << "Ch" << channel << " received " << value
                << ", which its field never showed as committed";
            last_received[channel] = value;
        }
        for (int i = 0; i < PanelWindow::channel_count; ++i) {
            CustomSpinBox* field = fields_of(*window)[i];
            const std::string received =
                last_received.count(i + 1) != 0 ? last_received[i + 1] : as_sent(0);
            EXPECT_EQ(as_sent(field->value()), received) << "Ch" << i + 1;
            if (field->hasUncommittedText()) { // what it shows differs: it must say so
                EXPECT_TRUE(field->accessibleDescription().startsWith("Not sent"))
                    << "Ch" << i + 1 << " shows " << field->text().toStdString();
            }
        }
    }
    // The run did reach the device, on several channels.
    EXPECT_GE(last_received.size(), 4u);
    std::printf("%zu set-points sent to %zu channels\n", seen - 1, last_received.size());
}
