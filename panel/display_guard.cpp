#include "display_guard.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// A message as Qt gave it, kept until it is clear whether Qt starts.
struct HeldMessage {
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
};

QtMessageHandler previous_handler = nullptr;
std::vector<HeldMessage> held;

const char* or_null(const QByteArray& text) {
    return text.isNull() ? nullptr : text.constData();
}

void pass_on(const HeldMessage& message) {
    const QMessageLogContext context(or_null(message.file), message.line, or_null(message.function),
                                     or_null(message.category));
    previous_handler(message.type, context, message.text);
}

void pass_on_held() {
    for (const HeldMessage& message : held) {
        pass_on(message);
    }
    held.clear();
}

// Qt's platform plugins say why they could not start before Qt gives up: xcb "could not
// connect to display NAME", Wayland "Failed to create wl_display (...)".
QString display_failure() {
    for (const HeldMessage& message : held) {
        if (message.text.contains(QLatin1String("could not connect to display")) ||
            message.text.contains(QLatin1String("wl_display"))) {
            return message.text.trimmed();
        }
    }
    return {};
}

void hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    held.push_back({type, QByteArray(context.file), QByteArray(context.function),
                    QByteArray(context.category), context.line, text});
    if (type != QtFatalMsg) {
        return;
    }
    const QString cause = display_failure();
    if (cause.isEmpty()) {
        pass_on_held(); // Qt's own failure: its messages, then its abort
        return;
    }
    std::fprintf(stderr,
                 "railpanel needs a graphical session (X11 or Wayland) and found none (%s); "
                 "without one, use railconsole, which serves the device in a terminal.\n",
                 qUtf8Printable(cause));
    std::fflush(stderr);
    std::_Exit(1); // in the middle of Qt's start-up: nothing to tidy up
}

} // namespace

DisplayGuard::DisplayGuard() {
    previous_handler = qInstallMessageHandler(hold);
}

DisplayGuard::~DisplayGuard() {
    qInstallMessageHandler(previous_handler);
    pass_on_held();
}
