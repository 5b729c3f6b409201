// What a screen reader and the keyboard get from the main window: every control named in
// Spanish with its context ("D3 encender", "Motor 1 derecha", "Detener lectura"), the frames as
// groups named by their captions, the indicators as lit or unlit, and Tab through the frames.

#include "ui/accessibility.h"

#include <QString>
#include <utility>

#include "panel/data_lines.h"
#include "panel/form1.h"
#include "ui/language.h"

namespace panel {
namespace {

struct CommandName {
    int number;
    const char* name;
    const char* description;
};

// The buttons other than the line loads.
const CommandName Commands[] = {
    {17, QT_TRANSLATE_NOOP("ui", "Motor 1 derecha"),
     QT_TRANSLATE_NOOP("ui", "Gira el motor 1 a la derecha hasta que se pulse Stop")},
    {19, QT_TRANSLATE_NOOP("ui", "Motor 1 izquierda"),
     QT_TRANSLATE_NOOP("ui", "Gira el motor 1 a la izquierda hasta que se pulse Stop")},
    {18, QT_TRANSLATE_NOOP("ui", "Detener motores"),
     QT_TRANSLATE_NOOP("ui", "Detiene los motores y las lecturas en curso")},
    {20, QT_TRANSLATE_NOOP("ui", "Motor 2 derecha"),
     QT_TRANSLATE_NOOP("ui", "Gira el motor 2 a la derecha hasta que se pulse Stop")},
    {21, QT_TRANSLATE_NOOP("ui", "Motor 2 izquierda"),
     QT_TRANSLATE_NOOP("ui", "Gira el motor 2 a la izquierda hasta que se pulse Stop")},
    {22, QT_TRANSLATE_NOOP("ui", "Iniciar lectura"),
     QT_TRANSLATE_NOOP("ui", "Lee las líneas de datos como entradas, bit a bit y como número")},
    {24, QT_TRANSLATE_NOOP("ui", "Detener lectura"),
     QT_TRANSLATE_NOOP("ui", "Detiene la lectura de las entradas")},
    {23, QT_TRANSLATE_NOOP("ui", "Seleccionar puerto"),
     QT_TRANSLATE_NOOP("ui", "Usa el puerto LPT elegido en Seleccion de LPT")},
    {25, QT_TRANSLATE_NOOP("ui", "Iniciar temporizador"),
     QT_TRANSLATE_NOOP("ui", "Cuenta milisegundos hasta el tiempo escrito, con D0 en alto")},
    {26, QT_TRANSLATE_NOOP("ui", "Encender termómetro"),
     QT_TRANSLATE_NOOP("ui", "Muestra el byte de entrada como la altura de la barra")},
    {27, QT_TRANSLATE_NOOP("ui", "Detener termómetro"),
     QT_TRANSLATE_NOOP("ui", "Detiene el termómetro")},
    {36, QT_TRANSLATE_NOOP("ui", "Abrir graficador"),
     QT_TRANSLATE_NOOP("ui", "Abre la ventana que grafica el byte de entrada en el tiempo")},
    {37, QT_TRANSLATE_NOOP("ui", "Salir"), QT_TRANSLATE_NOOP("ui", "Termina el programa")},
};

}  // namespace

// A button pressed with the focus on it hands the focus to the button that undoes it, so the
// next Space acts on the same line or motor: an ON to its line's OFF and back (the pressed one
// disables itself, and the focus would otherwise go on to the next line), a motor button, the
// input monitor and the thermometer to their Stop.
void Form1::PassFocusToPartners() {
    for (const DataLineRow& d : DataLines) {
        ui::PassFocusOnClick(Command(d.onButton), Command(d.offButton));
        ui::PassFocusOnClick(Command(d.offButton), Command(d.onButton));
    }
    for (const ControlLineRow& c : ControlLines) {
        ui::PassFocusOnClick(Command(c.onButton), Command(c.offButton));
        ui::PassFocusOnClick(Command(c.offButton), Command(c.onButton));
    }
    for (int motor : {cmd::Motor1Right, cmd::Motor1Left, cmd::Motor2Right, cmd::Motor2Left})
        ui::PassFocusOnClick(Command(motor), Command(cmd::MotorStop));
    ui::PassFocusOnClick(Command(cmd::ReadStart), Command(cmd::ReadStop));
    ui::PassFocusOnClick(Command(cmd::ThermometerOn), Command(cmd::ThermometerStop));
}

void Form1::DescribeControls() {
    for (const DataLineRow& d : DataLines) {
        const QString line = QStringLiteral("D%1").arg(d.line);
        ui::Describe(Command(d.onButton), line + ui::Tr(" encender"),
                     ui::Tr("Pone en alto la línea de datos ") + line);
        ui::Describe(Command(d.offButton), line + ui::Tr(" apagar"),
                     ui::Tr("Pone en bajo la línea de datos ") + line);
        ui::Describe(Shape1[static_cast<std::size_t>(d.line)], QStringLiteral("LED ") + line,
                     ui::Tr("Nivel de la línea de datos ") + line);
    }
    for (const ControlLineRow& c : ControlLines) {
        const QString line = QStringLiteral("C%1").arg(c.line);
        ui::Describe(Command(c.onButton), line + ui::Tr(" encender"),
                     ui::Tr("Pone en alto la línea de control ") + line);
        ui::Describe(Command(c.offButton), line + ui::Tr(" apagar"),
                     ui::Tr("Pone en bajo la línea de control ") + line);
        ui::Describe(Shape2[static_cast<std::size_t>(c.line)], QStringLiteral("LED ") + line,
                     ui::Tr("Nivel de la línea de control ") + line);
    }
    for (const CommandName& c : Commands) {
        ui::Describe(Command(c.number), ui::Tr(c.name), ui::Tr(c.description));
    }
    // Shape3: the five levers of DIPSW(5), then the eight of DIPSW(8).
    for (std::size_t i = 0; i < Shape3.size(); ++i) {
        const bool status = i < 5;
        ui::Describe(Shape3[i],
                     ui::Tr("%1 interruptor %2")
                         .arg(status ? QStringLiteral("DIPSW(5)") : QStringLiteral("DIPSW(8)"))
                         .arg(status ? i + 1 : i - 4),
                     ui::Tr("Palanca del interruptor DIP de la tarjeta"));
    }
    ui::Describe(Picture1, ui::Tr("Tarjeta entrenadora"),
                 ui::Tr("Los LED y los interruptores de la tarjeta"));
    VScroll1->setFocusPolicy(Qt::TabFocus);  // the arrow keys move it
    ui::Describe(VScroll1, ui::Tr("Velocidad de los motores"),
                 ui::Tr("Arriba más rápido, abajo más lento"));
    ui::Describe(ProgressBar1, ui::Tr("Termómetro"),
                 ui::Tr("Altura del byte de entrada, de 0 a 255"));
    ui::Describe(Text1, ui::Tr("Tiempo del temporizador"),
                 ui::Tr("Milisegundos que cuenta Inicio"));
    ui::Describe(StatusBar1, ui::Tr("Barra de estado"), QString());
    // The labels that show a bare value keep it as their name (a screen reader reads what they
    // show) and say what the value is in their description.
    for (const auto& [label, description] : {
             std::pair{4, QT_TRANSLATE_NOOP("ui", "Puerto LPT elegido y su dirección")},
             std::pair{5, QT_TRANSLATE_NOOP("ui", "Marca del recuadro de los motores")},
             std::pair{6, QT_TRANSLATE_NOOP("ui",
                                            "Estado de la lectura de las entradas y el "
                                            "byte leído")},
             std::pair{16, QT_TRANSLATE_NOOP("ui", "Cuenta del temporizador")},
             std::pair{20, QT_TRANSLATE_NOOP("ui", "Estado del temporizador")},
             std::pair{17, QT_TRANSLATE_NOOP("ui", "Estado del termómetro")},
         })
        Label(label)->setAccessibleDescription(ui::Tr(description));

    // The left column top to bottom, the two frames along the bottom, then the right column.
    ui::SetReadingTabOrder(
        {Frame(4), Frame(7), Frame(8), Frame(6), Frame(3), Frame(1), Frame(5), VScroll1, Frame(2)});
    ui::PressOnEnter(this);
}

}  // namespace panel
