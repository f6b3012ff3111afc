// railpanel: sets the output voltages of a KZ series multi-channel voltage source.
#include "panel_window.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle("Fusion");
    PanelWindow window;
    window.show();
    return app.exec();
}
