// railpanel: sets the output voltages of a KZ series multi-channel voltage source.
#include "display_guard.h"
#include "panel_window.h"

#include <QApplication>
#include <optional>

int main(int argc, char** argv) {
    std::optional<QApplication> app;
    {
        const DisplayGuard guard;
        app.emplace(argc, argv);
    }
    QApplication::setStyle("Fusion");
    PanelWindow window;
    window.show();
    return QApplication::exec();
}
