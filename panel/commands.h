#pragma once
// The numbers of the main window's command buttons, by what each one does. The buttons keep
// their names (Command1 to Command37); the layout, the handlers and the tests use these.

namespace panel::cmd {

// The data lines' buttons, over Frame1: Dn's "ON" is Command(2n+1), its "OFF" Command(2n+2).
constexpr int DataLineOn(int line) {
    return 2 * line + 1;
}
constexpr int DataLineOff(int line) {
    return 2 * line + 2;
}
constexpr int D3Off = DataLineOff(3);  // Command8: leaves the thermometer running

// The control lines' buttons, in Frame7: Ck's "ON" is Command(28+2k), its "OFF" Command(29+2k).
constexpr int ControlLineOn(int line) {
    return 28 + 2 * line;
}
constexpr int ControlLineOff(int line) {
    return 29 + 2 * line;
}

constexpr int Motor1Right = 17;      // Command17 "Derecha"
constexpr int MotorStop = 18;        // Command18 "Stop"
constexpr int Motor1Left = 19;       // Command19 "Izquierda"
constexpr int Motor2Right = 20;      // Command20 "Derecha"
constexpr int Motor2Left = 21;       // Command21 "Izquierda"
constexpr int ReadStart = 22;        // Command22 "Lectura "
constexpr int SelectPort = 23;       // Command23 "Seleccion de Puerto"
constexpr int ReadStop = 24;         // Command24 "Stop"
constexpr int TickStart = 25;        // Command25 "Inicio"
constexpr int ThermometerOn = 26;    // Command26 "ON"
constexpr int ThermometerStop = 27;  // Command27 "Stop"
constexpr int OpenGrapher = 36;      // Command36 "Graficador"
constexpr int Exit = 37;             // Command37 "Salir"
constexpr int CommandCount = 37;     // Command1 to Command37

}  // namespace panel::cmd
